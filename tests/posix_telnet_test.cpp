// The server's side of telnet: commands taken out wherever the reads split them, the client's
// line ends, 0xFF doubled, and a negotiation that answers each change once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/posix/telnet.hpp"

namespace talvik {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// What a client sends in one session: keys between negotiation answers, the three spellings
// of Enter before binary mode, a window size with a doubled 0xFF inside, its terminal type, a
// command in the middle of the data and a data byte 0xFF.
const std::string client_stream =
    bytes({255, 251, 31}) + "ab" + "\r" + bytes({0}) + "e\r\nf\rg" +
    bytes({255, 250, 31, 0, 80, 0, 25, 255, 240}) +
    bytes({255, 251, 24, 255, 253, 1, 255, 253, 3, 255, 251, 3, 255, 253, 0, 255, 251, 0}) +
    bytes({255, 250, 24, 0}) + "SYNCTERM" + bytes({255, 240}) + "c" + bytes({255, 241}) + "d" +
    bytes({255, 255}) + "h" + bytes({255, 250, 31, 0xFF, 0xFF, 0, 0, 30, 255, 240}) + "\x1b[A";
const std::string client_data = "ab\re\rf\rgcd\xFFh\x1b[A";

TEST(Telnet, CommandsAreTakenOutWhereverTheReadsSplitThem) {
  // Every way of cutting the stream in two, and byte by byte.
  for (std::size_t cut = 0; cut <= client_stream.size(); ++cut) {
    TelnetCodec t;
    t.opening();
    std::string data, reply;
    t.decode(std::string_view(client_stream).substr(0, cut), data, reply);
    t.decode(std::string_view(client_stream).substr(cut), data, reply);
    ASSERT_EQ(data, client_data) << "cut at " << cut;
    EXPECT_EQ(t.terminal_type(), "SYNCTERM");
    ASSERT_TRUE(t.window_size());
    EXPECT_EQ(t.window_size()->columns, 0xFF00);
    EXPECT_EQ(t.window_size()->rows, 30);
    EXPECT_TRUE(t.settled());
  }
  TelnetCodec t;
  t.opening();
  std::string data, reply;
  for (char c : client_stream) t.decode(std::string_view(&c, 1), data, reply);
  EXPECT_EQ(data, client_data);
}

TEST(Telnet, TheNegotiationAnswersEachChangeOnceAndRefusesTheRest) {
  TelnetCodec t;
  EXPECT_EQ(t.opening(), bytes({255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 3, 255, 253, 0,
                                255, 253, 31, 255, 253, 24}));
  std::string data, reply;
  // Acknowledgements of what we asked: no answer, but the terminal type is asked for.
  t.decode(bytes({255, 253, 1, 255, 253, 3, 255, 251, 3, 255, 251, 31}), data, reply);
  EXPECT_EQ(reply, "");
  t.decode(bytes({255, 251, 24}), data, reply);
  EXPECT_EQ(reply, bytes({255, 250, 24, 1, 255, 240}));
  reply.clear();
  // A repeated request for a state already in force gets no answer; unknown options are
  // refused; a DONT of an option that is on is acknowledged.
  t.decode(bytes({255, 253, 1, 255, 251, 31}), data, reply);
  EXPECT_EQ(reply, "");
  t.decode(bytes({255, 253, 39, 255, 251, 36, 255, 254, 1}), data, reply);
  EXPECT_EQ(reply, bytes({255, 252, 39, 255, 254, 36, 255, 252, 1}));
  EXPECT_EQ(data, "");
  EXPECT_FALSE(t.settled());  // neither size nor type told yet
  reply.clear();
  t.decode(bytes({255, 252, 24, 255, 252, 31}), data, reply);
  EXPECT_TRUE(t.settled());   // both refused: nothing more to wait for
}

TEST(Telnet, AByte0xFFGoesOutDoubledAndOutsideBinaryALoneCrAsCrNul) {
  TelnetCodec t;
  std::string data, reply;
  t.opening();
  std::string out;
  t.encode("\xFF" "a\r\n\r" "\xFF\xFF", out);
  EXPECT_EQ(out, std::string("\xFF\xFF" "a\r\n\r\0\xFF\xFF\xFF\xFF", 11));
  t.decode(bytes({255, 253, 0}), data, reply);  // the client takes binary: CR stays CR
  out.clear();
  t.encode("\r\xFF", out);
  EXPECT_EQ(out, "\r\xFF\xFF");
}

// CR NUL and CR LF are one Enter only outside binary mode and only as the very next byte: in
// binary mode (the client's WILL BINARY acknowledged) a door terminal's key after Enter keeps
// its NUL, however the reads split it.
TEST(Telnet, OnlyTheByteRightAfterACrOutsideBinaryModeIsItsTail) {
  const std::string will_binary = bytes({255, 251, 0});
  const std::string wont_binary = bytes({255, 252, 0});
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"CR NUL", {"\r" + bytes({0}) + "x"}, "\rx"},
      {"CR LF", {"\r\nx"}, "\rx"},
      {"CR NUL in a later read", {"\r", bytes({0}) + "x"}, "\rx"},
      {"a command between CR and NUL", {"\r" + bytes({255, 241, 0}) + "x"}, "\r" + bytes({0}) + "x"},
      {"NUL after CR x", {"\rx" + bytes({0}) + "y"}, "\rx" + bytes({0}) + "y"},
      {"binary: Enter then Home (NUL G)", {will_binary + "\r", bytes({0}) + "G"},
       "\r" + bytes({0}) + "G"},
      {"binary: CR LF", {will_binary + "\r\n"}, "\r\n"},
      {"binary: CR NUL in one read", {will_binary + "\r" + bytes({0, 71})}, "\r" + bytes({0, 71})},
      {"binary ended again", {will_binary + wont_binary + "\r" + bytes({0}) + "x"}, "\rx"},
  };
  for (const Case& c : cases) {
    TelnetCodec t;
    t.opening();
    std::string data, reply;
    for (const std::string& read : c.reads) t.decode(read, data, reply);
    EXPECT_EQ(data, c.data) << c.what;
  }
}

TEST(Telnet, AnUnendedSubnegotiationIsBoundedAndACommandEndsIt) {
  TelnetCodec t;
  std::string data, reply;
  t.decode(bytes({255, 250, 24, 0}) + std::string(10000, 'x'), data, reply);
  EXPECT_EQ(data, "");
  t.decode(bytes({255, 241}) + "ok", data, reply);  // IAC NOP inside it: back to data
  EXPECT_EQ(data, "ok");
}

}  // namespace
}  // namespace talvik
