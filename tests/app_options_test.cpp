// The command line: what each option sets, and the one-line refusals of what cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/options.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;

std::variant<Options, OptionsError> parse(std::vector<std::string> words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  return parse_options(views);
}

TEST(Options, NoArgumentsIsTheLocalProgram) {
  const auto o = std::get<Options>(parse({}));
  EXPECT_FALSE(o.stdio || o.telnet || o.door_file);
  EXPECT_FALSE(o.help || o.version || o.spool_directory || o.idle_seconds || o.first_key_seconds);
  EXPECT_FALSE(o.charset);
}

TEST(Options, EveryOptionInBothSpellings) {
  const std::string dir = fs::temp_directory_path().string();
  for (const auto& words :
       {std::vector<std::string>{"--stdio", "--telnet", "--charset", "cp437", "--spool", dir,
                                 "--idle", "45", "--first-key", "20", "--door", "door32.sys"},
        std::vector<std::string>{"--door=door32.sys", "--charset=cp437", "--spool=" + dir,
                                 "--idle=45", "--first-key=20", "--telnet", "--stdio"}}) {
    const auto parsed = parse(words);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<OptionsError>(parsed).message;
    const auto& o = std::get<Options>(parsed);
    EXPECT_TRUE(o.stdio && o.telnet);
    EXPECT_EQ(o.charset, Charset::cp437);
    EXPECT_EQ(o.spool_directory, dir);
    EXPECT_EQ(o.idle_seconds, 45);
    EXPECT_EQ(o.first_key_seconds, 20);
    EXPECT_EQ(o.way_in().first_key_seconds, 20);
    EXPECT_EQ(o.door_file, "door32.sys");
  }
  EXPECT_EQ(std::get<Options>(parse({"--charset", "utf8"})).charset, Charset::utf8);
  EXPECT_TRUE(std::get<Options>(parse({"--help"})).help);
  EXPECT_TRUE(std::get<Options>(parse({"--version"})).version);
  EXPECT_EQ(std::get<Options>(parse({"--idle", "0"})).idle_seconds, 0);
  EXPECT_EQ(std::get<Options>(parse({"--first-key", "0"})).first_key_seconds, 0);
}

TEST(Options, WhatCannotBeUsedIsRefusedInOneLineNamingItAndHelp) {
  struct Case {
    std::vector<std::string> words;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"-x"}, "-x"},
      {{"menu.dat"}, "menu.dat"},
      {{"--charset", "latin1"}, "latin1"},
      {{"--charset"}, "--charset"},
      {{"--idle", "soon"}, "soon"},
      {{"--idle", "-5"}, "-5"},
      {{"--idle", "99999999"}, "99999999"},
      {{"--idle="}, "--idle"},
      {{"--first-key", "1m"}, "1m"},
      {{"--first-key", "86401"}, "86401"},
      {{"--first-key"}, "--first-key"},
      {{"--spool", "/nonexistent/spool"}, "/nonexistent/spool"},
      {{"--spool", "/etc/hostname"}, "/etc/hostname"},
      {{"--door"}, "--door"},
      {{"--stdio=yes"}, "--stdio"},
      // What they quote, their control bytes escaped.
      {{"--spool", "/nonexistent\nspool"}, "'/nonexistent\\x0Aspool'"},
      {{"--charset", "\x1b[2J"}, "'\\x1B[2J'"},
      {{"--\x1b]0;x\a"}, "'--\\x1B]0;x\\x07'"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<OptionsError>(parsed)) << c.words[0];
    const std::string& message = std::get<OptionsError>(parsed).message;
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_NE(message.find("--help"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    for (char ch : message) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << message;
  }
}

TEST(Options, HelpNamesEveryOptionAndVersionTheNumber) {
  const std::string help = help_text();
  for (const char* option : {"--door", "--stdio", "--telnet", "--charset", "--spool", "--idle",
                             "--first-key", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_TRUE(version_text().starts_with("talvik "));
  EXPECT_TRUE(version_text().ends_with("\n"));
}

}  // namespace
}  // namespace talvik
