// The installer's command line: the logged line and the argument vector built from the
// same pieces, in both path forms; the language codes; the length limit's unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/InstallerCommand.h"

using install::BuildInstallerCommand;
using install::InstallerCommand;
using install::InstallerCommandInput;
using install::InstallerLanguageCode;
using install::InstallerLogName;
using install::UncarriableIn;
using install::WideLength;

namespace {

// Index and identifier are passed as given: with identifier 168 each index from 0 to 19 must give
// its table entry. The indexes just outside the table on either side, -1 and 20, fall back to
// "en".
TEST(InstallerCommand, LanguageCodesByIndexAndDownloader) {
  const char* const codes[20] = {"en", "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                 "zhtw", "ko", "nl", "id", "tr", "hi", "th", "my", "se", "cz"};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(InstallerLanguageCode(i, 168), codes[i]) << i;
  EXPECT_EQ(InstallerLanguageCode(-1, 168), "en");
  EXPECT_EQ(InstallerLanguageCode(20, 168), "en");
  // Japanese is "jp" for 117 to 125, except 121; other indexes keep their code there.
  for (int id = 110; id <= 130; ++id) {
    // Worked: identifier 120 with index 1 gives "jp", while 121, 116 and 126 give "ja"; scanning
    // 110 to 130 covers both ends of the range and the hole in it.
    bool jp = id >= 117 && id <= 125 && id != 121;
    EXPECT_EQ(InstallerLanguageCode(1, id), jp ? "jp" : "ja") << id;
    // Index 2 is checked over the same range to show that the identifier alters only index 1.
    EXPECT_EQ(InstallerLanguageCode(2, id), "zhcn") << id;
  }
}

// Each case compares both outputs of one BuildInstallerCommand call, so the quoted line and the
// unquoted argument vector cannot drift apart.
TEST(InstallerCommand, LineAndArgumentsFromTheSamePieces) {
  struct Case {
    const char* what;
    InstallerCommandInput in;
    std::string line;
    std::vector<std::string> args;
  };
  InstallerCommandInput base;
  base.installDir = "/home/ann/Vexlor Apps/Vexlor Screen Recorder";
  base.tempFolder = "/home/ann/.cache/vexlor-tmp/";
  base.logName = "Vexlor Screen Recorder_Setup_20240102030405.log";
  base.languageIndex = 0;
  base.downloaderId = 168;
  base.programFileName = "VexlorScreenRecorder_setup";

  std::vector<Case> cases;
  // Native form: the line starts with a blank and quotes the /DIR and /LOG values, and each vector
  // element holds the same value bare. The directory gains a trailing "/". The log path is the
  // temporary folder followed directly by the log name, so the folder's own "/" is the only
  // separator.
  cases.push_back({"native paths", base,
                   " /VERYSILENT /SP- /NORESTART /DIR=\"/home/ann/Vexlor Apps/Vexlor Screen Recorder/\""
                   " /LANG=en /LOG=\"/home/ann/.cache/vexlor-tmp/Vexlor Screen Recorder_Setup_20240102030405.log\""
                   " /sptrack VexlorScreenRecorder_setup",
                   {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/home/ann/Vexlor Apps/Vexlor Screen Recorder/",
                    "/LANG=en",
                    "/LOG=/home/ann/.cache/vexlor-tmp/Vexlor Screen Recorder_Setup_20240102030405.log",
                    "/sptrack", "VexlorScreenRecorder_setup"}});

  Case drive{"the runner's drive form", base, "", {}};
  // Drive form turns every "/" into "\" and puts "Z:" in front of both paths, in the line and the
  // vector alike; index 1 with identifier 120 lies in the "jp" range.
  drive.in.driveForm = true;
  drive.in.languageIndex = 1;
  drive.in.downloaderId = 120;
  drive.line =
      " /VERYSILENT /SP- /NORESTART /DIR=\"Z:\\home\\ann\\Vexlor Apps\\Vexlor Screen Recorder\\\""
      " /LANG=jp /LOG=\"Z:\\home\\ann\\.cache\\vexlor-tmp\\Vexlor Screen Recorder_Setup_20240102030405.log\""
      " /sptrack VexlorScreenRecorder_setup";
  drive.args = {"/VERYSILENT", "/SP-", "/NORESTART",
                "/DIR=Z:\\home\\ann\\Vexlor Apps\\Vexlor Screen Recorder\\", "/LANG=jp",
                "/LOG=Z:\\home\\ann\\.cache\\vexlor-tmp\\Vexlor Screen Recorder_Setup_20240102030405.log",
                "/sptrack", "VexlorScreenRecorder_setup"};
  cases.push_back(drive);

  // A directory that already ends in a separator still gets one more, inside the quotes;
  // 121 keeps "ja"; no temporary folder: no /LOG; the cross-end check refused: "null".
  Case noLog{"no temporary folder", base, "", {}};
  noLog.in.installDir = "/opt/Vexlor/";
  // Clearing the temporary folder drops the /LOG switch from both outputs, leaving seven
  // arguments.
  noLog.in.tempFolder.clear();
  noLog.in.languageIndex = 1;
  noLog.in.downloaderId = 121;
  // With crossEndOk false the tracking value is "null", even though the program file name holds
  // "_".
  noLog.in.crossEndOk = false;
  noLog.line = " /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Vexlor//\" /LANG=ja /sptrack null";
  noLog.args = {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=/opt/Vexlor//", "/LANG=ja", "/sptrack",
                "null"};
  cases.push_back(noLog);

  // A program file name without "_" tracks nothing either.
  Case plainName{"program name without underscore", base, "", {}};
  plainName.in.tempFolder.clear();
  plainName.in.programFileName = "vexlorinstaller";
  plainName.in.languageIndex = 19;
  plainName.line =
      " /VERYSILENT /SP- /NORESTART /DIR=\"/home/ann/Vexlor Apps/Vexlor Screen Recorder/\" /LANG=cz"
      " /sptrack null";
  plainName.args = {"/VERYSILENT", "/SP-", "/NORESTART",
                    "/DIR=/home/ann/Vexlor Apps/Vexlor Screen Recorder/", "/LANG=cz", "/sptrack", "null"};
  cases.push_back(plainName);

  for (const Case& c : cases) {
    InstallerCommand cmd = BuildInstallerCommand(c.in);
    EXPECT_EQ(cmd.line, c.line) << c.what;
    EXPECT_EQ(cmd.args, c.args) << c.what;
  }
}

// With no temporary folder and the default language the vector has seven entries. The quotes and
// the injected "/LANG=xx" stay inside the /DIR element, so element 4 is still the real "/LANG=en".
TEST(InstallerCommand, AQuoteOrBlankInADirectoryStaysInsideItsArgument) {
  InstallerCommandInput in;
  in.installDir = "/tmp/a\" /LANG=xx \"b";
  in.programFileName = "x";
  InstallerCommand cmd = BuildInstallerCommand(in);
  ASSERT_EQ(cmd.args.size(), 7u);
  EXPECT_EQ(cmd.args[3], "/DIR=/tmp/a\" /LANG=xx \"b/");
  EXPECT_EQ(cmd.args[4], "/LANG=en");
}

// UncarriableIn gives null for a value that can sit inside quotes, and otherwise a short reason.
// Backslashes, a drive prefix and multi-byte text are carried; a quote is refused; tab and DEL
// count as control characters, like a line break.
TEST(InstallerCommand, WhatAQuotedValueCannotCarry) {
  struct Case {
    std::string value;
    const char* what;  // null: carried
  } cases[] = {
      {"/home/ann/Vexlor Apps/Vexlor Screen Recorder", nullptr},
      {"Z:\\home\\ann\\Vexlor 录屏\\", nullptr},
      {"/tmp/a\" /LANG=xx \"b", "a double quote"},
      {"/tmp/line\nbreak", "a control character"},
      {"/tmp/tab\there", "a control character"},
      {"/tmp/del\x7f", "a control character"},
  };
  for (const Case& c : cases) {
    const char* what = UncarriableIn(c.value);
    // Null is mapped to "(carried)" on both sides so the check compares text, not two pointer
    // values.
    EXPECT_EQ(what ? std::string(what) : std::string("(carried)"), c.what ? c.what : "(carried)") << c.value;
  }
}

// A blank makes the tracking value quoted in the line but bare in the vector; a quote or a line
// break turns it into "null" in both.
TEST(InstallerCommand, TheTrackingValueIsQuotedForABlankAndDroppedForAQuote) {
  struct Case {
    std::string programFileName;
    std::string lineEnd;
    std::string arg;
  } cases[] = {
      {"setup_CE42.bin", " /sptrack setup_CE42.bin", "setup_CE42.bin"},
      {"setup_CE42 (1).bin", " /sptrack \"setup_CE42 (1).bin\"", "setup_CE42 (1).bin"},
      {"setup_CE42\" /LOADINF=\"x", " /sptrack null", "null"},
      {"setup_CE42\n.bin", " /sptrack null", "null"},
  };
  for (const Case& c : cases) {
    InstallerCommandInput in;
    in.installDir = "/opt/Vexlor";
    in.programFileName = c.programFileName;
    const InstallerCommand cmd = BuildInstallerCommand(in);
    ASSERT_GE(cmd.line.size(), c.lineEnd.size());
    EXPECT_EQ(cmd.line.substr(cmd.line.size() - c.lineEnd.size()), c.lineEnd) << cmd.line;
    EXPECT_EQ(cmd.args.back(), c.arg);
  }
}

TEST(InstallerCommand, LogNameAndLengthUnits) {
  // tm_year counts from 1900 and tm_mon from zero, so these fields hold offsets. The stamp prints
  // a four-digit year, then month, day, hour, minute and second as two digits each.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  // In the name, "/", "\", a quote and a line break each become "_" while blanks and dots stay, so
  // ".." survives as text but can no longer form a path step.
  EXPECT_EQ(InstallerLogName("Vexlor Screen Recorder", t), "Vexlor Screen Recorder_Setup_20240102030405.log");
  // A name from the service cannot move the log out of the temporary folder.
  EXPECT_EQ(InstallerLogName("../../etc\\x", t), ".._.._etc_x_Setup_20240102030405.log");
  // Nor can it put a quote or a line break on the installer's command line.
  EXPECT_EQ(InstallerLogName("Vexlor\" /DIR=\"x\n", t), "Vexlor_ _DIR=_x__Setup_20240102030405.log");

  // WideLength counts UTF-16 code units rather than bytes: a two- or three-byte UTF-8 character
  // counts one, and a four-byte one counts two.
  EXPECT_EQ(WideLength("abc"), 3u);
  EXPECT_EQ(WideLength("\xC3\xA9t\xC3\xA9"), 3u);       // été
  EXPECT_EQ(WideLength("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);  // 日本
  EXPECT_EQ(WideLength("\xF0\x9F\x98\x80"), 2u);         // one emoji, a surrogate pair
}

}  // namespace
