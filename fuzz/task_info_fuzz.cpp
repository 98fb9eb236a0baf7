// The task-info reader on arbitrary bytes: parse, validate the segments, write back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/CDownloadTaskManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  download::CDownloadTaskManager m("", "", "");
  m.parseTaskInfo(reinterpret_cast<const char*>(data), size);
  m.checkSegments();
  std::string text = m.taskInfoText();
  // What we write must read back to the same document.
  download::CDownloadTaskManager again("", "", "");
  again.parseTaskInfo(text.data(), text.size());
  if (again.allTasks().size() != m.allTasks().size()) __builtin_trap();
  while (m.getOnePendingTask()) {
  }
  m.recycleTasks();
  m.clearTasks();
  return 0;
}
