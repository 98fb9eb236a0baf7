// One row of a failure table: what a failed step of the install attempt reports, writes
// to the diagnostic log and shows.
#pragma once

namespace install {

struct FailureRow {
  const char* flowError;  // the ("Other", "FlowError") label; null for a success
  const char* logLine;    // the log's line; null where the step writes its own, with values only it knows
  int messageBox;         // the message box kind (EnumMsgType) at the attempt's end; 0 for none
};

}  // namespace install
