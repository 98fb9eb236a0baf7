// Segment task records, the task-info file and the worker pool, with real files and
// threads and no network.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloadThread.h"
#include "download/CDownloader.h"
#include "log/DiagnosticLog.h"
#include "platform/Owned.h"
#include "install/AttemptReports.h"
#include "report/SingleUserLog.h"
#include "TestUtil.h"

using download::CDownloader;
using download::CDownloadTask;
using download::CDownloadTaskManager;
using download::CDownloadThreadManager;
using download::CTask;
using download::CThreadManager;
using download::DownloaderStop;
using download::TaskFailed;
using download::TaskFinished;
using download::TaskRunning;

extern char** environ;

namespace {

using testutil::MakeTempDir;
using testutil::ReadAll;
using testutil::WriteAll;

std::unique_ptr<CDownloadTask> MakeTask(int id, int64_t start, int64_t end, int64_t pos, int status,
                                        const std::string& remote = "http://127.0.0.1/a.exe",
                                        const std::string& local = "/tmp/a.exe") {
  auto t = std::make_unique<CDownloadTask>();
  t->TaskId = id;
  t->StartPos = start;
  t->EndPos = end;
  t->DownloadedPos = pos;
  t->TaskStatus = status;
  t->RemotePath = remote;
  t->LocalPath = local;
  return t;
}

TEST(TaskInfoFile, WrittenInItsExactShapeAndReadBack) {
  std::string dir = MakeTempDir("ti");
  std::string path = dir + "/setup.exe.xml";
  CDownloadTaskManager m("http://127.0.0.1/a.exe", dir + "/setup.exe", path);
  m.ContentLength = 5000000;
  m.TasksCount = 1;
  m.addTask(MakeTask(1, 0, 5000000, 0, 0, "http://127.0.0.1/a.exe?x=1&y=<2>", dir + "/setup.exe"));
  const std::string expected =
      "<TaskInfo>\n"
      "    <TasksCount>1</TasksCount>\n"
      "    <ContentLength>5000000</ContentLength>\n"
      "    <DownloadTime>0</DownloadTime>\n"
      "    <Task>\n"
      "        <StartPos>0</StartPos>\n"
      "        <EndPos>5000000</EndPos>\n"
      "        <DownloadedPos>0</DownloadedPos>\n"
      "        <RemotePath>http://127.0.0.1/a.exe?x=1&amp;y=&lt;2&gt;</RemotePath>\n"
      "        <LocalPath>" + dir + "/setup.exe</LocalPath>\n"
      "        <TaskStatus>0</TaskStatus>\n"
      "        <TaskId>1</TaskId>\n"
      "        <RequestTimes>0</RequestTimes>\n"
      "    </Task>\n"
      "</TaskInfo>\n";
  EXPECT_EQ(m.saveDownloadTask(), 1);
  EXPECT_EQ(ReadAll(path), expected);

  CDownloadTaskManager back("", "", path);
  EXPECT_TRUE(back.isTaskFileExist());
  back.readDownloadTask();
  ASSERT_EQ(back.allTasks().size(), 1u);
  auto* t = static_cast<CDownloadTask*>(back.allTasks().front().get());
  EXPECT_EQ(t->RemotePath, "http://127.0.0.1/a.exe?x=1&y=<2>");
  EXPECT_EQ(t->LocalPath, dir + "/setup.exe");
  EXPECT_EQ(t->EndPos, 5000000);
  EXPECT_EQ(t->ContentLength, 5000000);  // taken from the file's ContentLength
  EXPECT_EQ(back.ContentLength, 5000000);
  EXPECT_EQ(back.TasksCount, 1);
}

TEST(TaskInfoFile, SaveReplacesTheOldFileWholeAndLeavesNoTemporaryFile) {
  std::string dir = MakeTempDir("ti");
  std::string path = dir + "/setup.exe.xml";
  WriteAll(path, std::string(100000, 'x'));  // an older, longer file
  CDownloadTaskManager m("http://127.0.0.1/a.exe", dir + "/setup.exe", path);
  m.ContentLength = 10;
  m.TasksCount = 1;
  m.addTask(MakeTask(1, 0, 10, 4, 2));
  m.saveDownloadTask();
  EXPECT_EQ(ReadAll(path), m.taskInfoText());
  const std::string listing = testutil::CommandOutput("ls -A " + dir);
  const auto entries = std::count(listing.begin(), listing.end(), '\n');
  EXPECT_EQ(entries, 1);
  // A folder that does not exist: nothing is written, and the save says so.
  testutil::LogCapture log;
  CDownloadTaskManager lost("", "", dir + "/missing/setup.exe.xml");
  lost.addTask(MakeTask(1, 0, 10, 4, 2));
  EXPECT_EQ(lost.saveDownloadTask(), 0);
  EXPECT_FALSE(lost.isTaskFileExist());
  EXPECT_TRUE(log.Has(" [Error]: save taskinfo file failed, create temporary file error code = 2 "));
  // Without tasks there is nothing to save, which is no failure.
  CDownloadTaskManager empty("", "", dir + "/missing/setup.exe.xml");
  EXPECT_EQ(empty.saveDownloadTask(), 1);
}

TEST(TaskInfoFile, EveryFailedStepOfASaveIsLoggedAndThreeInARowMeanGivingUp) {
  std::string dir = MakeTempDir("ti");
  ASSERT_EQ(mkdir((dir + "/taken.xml").c_str(), 0700), 0);  // a folder where the file goes
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  platform::UniqueFd readEnd(pipeFds[0]);
  platform::OwnedFile pipeEnd(fdopen(pipeFds[1], "w"));  // a stream that cannot be synced
  struct Case {
    const char* name;
    std::string path;
    FILE* data;
    std::string logged;
  } cases[] = {
      {"missing folder", dir + "/missing/a.xml", nullptr, "create temporary file error code = 2 "},
      {"name too long", dir + "/" + std::string(250, 'n') + ".xml", nullptr,
       "create temporary file error code = 36 "},
      {"a folder in the way", dir + "/taken.xml", nullptr, "rename temporary file error code = 21 "},
      {"downloaded bytes not synced", dir + "/unsynced.xml", pipeEnd.get(),
       "sync local file error code = 22 "},
  };
  for (const Case& c : cases) {
    testutil::LogCapture log;
    CDownloadTaskManager m("", "", c.path);
    m.ContentLength = 10;
    m.TasksCount = 1;
    m.addTask(MakeTask(1, 0, 10, 4, 2));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_FALSE(m.saveFailing()) << c.name;
      EXPECT_EQ(m.saveDownloadTask(c.data), 0) << c.name;
      EXPECT_TRUE(log.Has(", " + std::to_string(i) + " in a row: " + c.path)) << c.name;
    }
    EXPECT_TRUE(m.saveFailing()) << c.name;
    EXPECT_TRUE(log.Has(" [Error]: save taskinfo file failed, " + c.logged)) << c.name << log.Text();
  }
  // Nothing was written, and no temporary file is left.
  const std::string listing = testutil::CommandOutput("ls -A " + dir);
  const auto entries = std::count(listing.begin(), listing.end(), '\n');
  EXPECT_EQ(entries, 1);  // the folder in the way
  // Once the way is clear, a save works again and the count starts over.
  CDownloadTaskManager m("", "", dir + "/taken.xml");
  m.addTask(MakeTask(1, 0, 10, 4, 2));
  for (int i = 0; i < 3; ++i) m.saveDownloadTask();
  ASSERT_TRUE(m.saveFailing());
  ASSERT_EQ(rmdir((dir + "/taken.xml").c_str()), 0);
  EXPECT_EQ(m.saveDownloadTask(), 1);
  EXPECT_FALSE(m.saveFailing());
  EXPECT_EQ(ReadAll(dir + "/taken.xml"), m.taskInfoText());
}

TEST(TaskInfoFile, TheRemoteFilesValidatorIsKeptBesideTheProgress) {
  std::string dir = MakeTempDir("ti");
  std::string path = dir + "/setup.exe.xml";
  CDownloadTaskManager m("http://127.0.0.1/a.exe", dir + "/setup.exe", path);
  m.ContentLength = 10;
  m.TasksCount = 1;
  m.ETag = "\"5f1a-64c8\"";
  m.LastModified = "Tue, 01 Aug 2023 10:00:00 GMT";
  m.addTask(MakeTask(1, 0, 10, 4, 2));
  ASSERT_EQ(m.saveDownloadTask(), 1);
  const std::string text = ReadAll(path);
  // Beside the file's figures, before the segments; the rest of the shape is unchanged.
  const size_t time = text.find("    <DownloadTime>0</DownloadTime>\n");
  const size_t etag = text.find("    <ETag>");
  const size_t modified = text.find("    <LastModified>Tue, 01 Aug 2023 10:00:00 GMT</LastModified>\n");
  const size_t task = text.find("    <Task>\n");
  ASSERT_NE(time, std::string::npos);
  ASSERT_NE(etag, std::string::npos);
  ASSERT_NE(modified, std::string::npos);
  EXPECT_LT(time, etag);
  EXPECT_LT(etag, modified);
  EXPECT_LT(modified, task);

  CDownloadTaskManager back("", "", path);
  back.readDownloadTask();
  EXPECT_EQ(back.ETag, "\"5f1a-64c8\"");
  EXPECT_EQ(back.LastModified, "Tue, 01 Aug 2023 10:00:00 GMT");
  ASSERT_EQ(back.allTasks().size(), 1u);
  EXPECT_EQ(back.ContentLength, 10);
}

TEST(TaskInfoFile, ReadingRestoresStatusesButNotRequestCounts) {
  // Another root name, an unknown element, a task stored running, one finished, one
  // failed, a value that does not parse, RequestTimes 7.
  const std::string text =
      "<Progress><TasksCount>3</TasksCount><ContentLength>12582912</ContentLength>"
      "<DownloadTime>1500</DownloadTime><Other>1</Other>"
      "<Task><StartPos>0</StartPos><EndPos>4194303</EndPos><DownloadedPos>4194303</DownloadedPos>"
      "<RemotePath>u</RemotePath><LocalPath/><TaskStatus>1</TaskStatus><TaskId>1</TaskId>"
      "<RequestTimes>7</RequestTimes></Task>"
      "<Task><StartPos>4194304</StartPos><EndPos>8388607</EndPos><DownloadedPos>5000000</DownloadedPos>"
      "<RemotePath>u</RemotePath><TaskStatus>3</TaskStatus><TaskId>2</TaskId>"
      "<RequestTimes>7</RequestTimes></Task>"
      "<Task><StartPos>8388608</StartPos><EndPos>12582912</EndPos><DownloadedPos>abc</DownloadedPos>"
      "<TaskStatus>2</TaskStatus><TaskId>3</TaskId></Task></Progress>";
  CDownloadTaskManager m("", "", "");
  m.parseTaskInfo(text.data(), text.size());
  ASSERT_EQ(m.allTasks().size(), 3u);
  EXPECT_EQ(m.DownloadTime, 1500);
  ASSERT_EQ(m.assignedTasks().size(), 1u);
  EXPECT_EQ(m.assignedTasks().front()->TaskId, 1);
  ASSERT_EQ(m.pendingTasks().size(), 2u);
  EXPECT_EQ(m.pendingTasks().front()->TaskId, 2);
  EXPECT_EQ(m.pendingTasks().front()->TaskStatus, TaskRunning);
  for (const std::unique_ptr<CTask>& base : m.allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base.get());
    EXPECT_EQ(t->RequestTimes, 0) << t->TaskId;
    EXPECT_EQ(t->ContentLength, 12582912) << t->TaskId;
  }
  EXPECT_EQ(static_cast<CDownloadTask*>(m.allTasks().back().get())->DownloadedPos, 0);
  EXPECT_TRUE(static_cast<CDownloadTask*>(m.allTasks().front().get())->LocalPath.empty());

  // The driver hands out the running one first; a failed one goes behind the others.
  CTask* first = m.getOnePendingTask();
  EXPECT_EQ(first->TaskId, 2);
  EXPECT_EQ(first->TaskStatus, TaskRunning);
  first->TaskStatus = TaskFailed;
  m.recycleTasks();
  EXPECT_EQ(m.pendingTasks().back()->TaskId, 2);
  EXPECT_EQ(m.assignedTasks().size(), 1u);

  for (const char* bad : {"", "<", "not xml", "<TaskInfo><Task>"}) {
    CDownloadTaskManager e("", "", "");
    e.parseTaskInfo(bad, strlen(bad));
    EXPECT_TRUE(e.allTasks().empty()) << bad;
  }
}

TEST(WorkerPool, StartsGivesCollectsAndStops) {
  testutil::LogCapture log;
  CThreadManager pool(platform::OpenNamedMutex("pool_test"));
  ASSERT_EQ(pool.createThreads(6), 6);
  EXPECT_EQ(pool.m_freeThreads.size(), 6u);
  CTask tasks[7];
  for (int i = 0; i < 7; ++i) tasks[i].TaskId = i + 1;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pool.giveTaskToAThreadTodo(&tasks[i]), 1);
  EXPECT_EQ(pool.giveTaskToAThreadTodo(&tasks[6]), 0);
  EXPECT_TRUE(log.Has("get free thread is null7"));
  EXPECT_EQ(pool.m_busyThreads.size(), 6u);
  ASSERT_TRUE(testutil::Eventually([&] {
    pool.recycleThreads();
    return pool.m_freeThreads.size() == 6;
  }));
  EXPECT_TRUE(pool.m_busyThreads.empty());
  pool.stopThreads();
  for (auto& h : pool.m_threadHandles) EXPECT_TRUE(h->Ended());
  EXPECT_TRUE(log.Has("start wait threads eixt"));
  EXPECT_TRUE(log.Has("end wait threads eixt"));
}

TEST(WorkerPool, TheSharedFileIsOpenedForUpdateOrCreated) {
  std::string dir = MakeTempDir("pool");
  {
    WriteAll(dir + "/kept.exe", "0123456789");
    CDownloadThreadManager pool(dir + "/kept.exe");
    EXPECT_EQ(pool.createThreads(2), 2);
    ASSERT_NE(pool.m_pFile, nullptr);
    pool.stopThreads();
  }
  EXPECT_EQ(ReadAll(dir + "/kept.exe"), "0123456789");
  {
    CDownloadThreadManager pool(dir + "/new.exe");
    EXPECT_EQ(pool.createThreads(1), 1);
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/new.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  testutil::LogCapture log;
  CDownloadThreadManager pool(dir + "/no/such/folder/x.exe");
  pool.m_events = &install::UserLogEngineReports();
  EXPECT_EQ(pool.createThreads(3), -1);
  EXPECT_TRUE(log.Has("local file is NULL error code = 3"));
  EXPECT_TRUE(log.Has("after kill local file is NULL error code = 3"));
  auto events = report::CSingleUserLog::Instance()->Ga4Queue();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().action, "OpenFileErrCode");
  EXPECT_EQ(events.back().label, "3");
  EXPECT_TRUE(pool.m_threadHandles.empty());
}

TEST(WorkerPool, ARunningCopyOfTheFileIsEndedAndTheOpenRetried) {
  testutil::LogCapture log;
  std::string dir = MakeTempDir("pool");
  std::string exe = dir + "/setup.exe";
  WriteAll(exe, ReadAll("/bin/sleep"));
  chmod(exe.c_str(), 0700);
  pid_t child = 0;
  char arg0[] = "setup.exe", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait until the child runs the file (its exe link points at it).
  ASSERT_TRUE(testutil::Eventually([&] {
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), buf, sizeof buf);
    return n > 0 && std::string(buf, n) == exe;
  }));
  CDownloadThreadManager pool(exe);
  EXPECT_EQ(pool.createThreads(2), 2);
  EXPECT_TRUE(log.Has("local file is NULL error code = 32"));
  EXPECT_FALSE(log.Has("after kill local file is NULL"));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  pool.stopThreads();
}

TEST(DownloadWorker, ACompleteSegmentFinishesWithoutARequest) {
  std::string dir = MakeTempDir("dw");
  CDownloadThreadManager pool(dir + "/f.exe");
  ASSERT_EQ(pool.createThreads(1), 1);
  // An address nothing listens on: a request would fail.
  const std::unique_ptr<CDownloadTask> owned = MakeTask(1, 0, 10, 10, TaskRunning, "http://127.0.0.1:1/f.exe");
  CDownloadTask* t = owned.get();
  t->ContentLength = 10;
  ASSERT_EQ(pool.giveTaskToAThreadTodo(t), 1);
  ASSERT_TRUE(testutil::Eventually([&] {
    pool.recycleThreads();
    return pool.m_busyThreads.empty();
  }));
  EXPECT_EQ(t->TaskStatus, TaskFinished);
  EXPECT_EQ(t->RequestTimes, 0);
  // The same worker with an unfinished segment and no server: failed, one more request.
  t->DownloadedPos = 3;
  t->TaskStatus = TaskRunning;
  ASSERT_EQ(pool.giveTaskToAThreadTodo(t), 1);
  ASSERT_TRUE(testutil::Eventually([&] {
    pool.recycleThreads();
    return pool.m_busyThreads.empty();
  }));
  EXPECT_EQ(t->TaskStatus, TaskFailed);
  EXPECT_EQ(t->RequestTimes, 1);
  EXPECT_EQ(t->DownloadedPos, 3);
  pool.stopThreads();
  pool.resetPool();
}

TEST(Downloader, CdnReportJoinsTheTracesOfTheAssignedTasks) {
  std::string dir = MakeTempDir("dl");
  CDownloader d("http://127.0.0.1:1/f.exe", dir + "/f.exe", dir + "/f.exe.xml", 2);
  EXPECT_EQ(d.getCdnReport(), "");
  auto a = MakeTask(1, 0, 4194303, 0, TaskFinished);
  auto b = MakeTask(2, 4194304, 8388608, 4194304, TaskFinished);
  auto owned = MakeTask(3, 0, 0, 0, TaskFinished);
  CDownloadTask* c = owned.get();
  a->CdnTrace = "AMS/HIT";
  b->CdnTrace = "FRA/MISS";
  d.taskManager().addTask(std::move(a));
  d.taskManager().addTask(std::move(b));
  d.taskManager().addTask(std::move(owned));
  EXPECT_EQ(d.getCdnReport(), "T();C(AMS/HIT;FRA/MISS;)");
  c->CdnProbe = "HIT from edge";
  EXPECT_EQ(d.getCdnReport(), "T(HIT from edge);C(AMS/HIT;FRA/MISS;)");
  d.setState(DownloaderStop);
  EXPECT_TRUE(d.waitDriver(180000));
}

}  // namespace
