// The server's side of a telnet connection, as a BBS door needs it: the opening negotiation
// (the server echoes, no go-ahead, binary both ways, the window size, the terminal type), the
// commands taken out of what the client sends wherever the reads split them, the client's
// CR NUL and CR LF made one CR outside binary mode, and a data byte 0xFF sent as IAC IAC.
// Plain C++ over bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/posix/terminal.hpp"

namespace talvik {

namespace telnet {
inline constexpr std::uint8_t se = 240, nop = 241, sb = 250, will = 251, wont = 252, do_ = 253,
                              dont = 254, iac = 255;
inline constexpr std::uint8_t binary = 0, echo = 1, suppress_go_ahead = 3, terminal_type = 24,
                              window_size = 31;
inline constexpr std::uint8_t is = 0, send = 1;  // TERMINAL-TYPE subnegotiation
}  // namespace telnet

class TelnetCodec : public ConnectionCodec {
 public:
  // The server's opening: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD, WILL BINARY,
  // DO BINARY, DO NAWS, DO TERMINAL-TYPE.
  std::string opening();

  void decode(std::string_view received, std::string& data, std::string& reply) override;
  void encode(std::string_view bytes, std::string& out) const override;

  // The window size the client last reported (NAWS); zero sides are unknown.
  std::optional<TerminalSize> window_size() const override { return window_size_; }
  // The client's terminal type (TERMINAL-TYPE IS), empty until it has told it.
  const std::string& terminal_type() const { return terminal_type_; }
  // The client has answered the opening's questions: the terminal type told or refused, the
  // window size told or refused.
  bool settled() const { return type_answered_ && size_answered_; }

 private:
  enum class State : std::uint8_t { data, iac, option, subnegotiation, subnegotiation_iac };
  void command(std::uint8_t verb, std::uint8_t option, std::string& reply);
  void subnegotiation_ended(std::string& reply);
  static void send(std::string& reply, std::uint8_t verb, std::uint8_t option);

  State state_ = State::data;
  std::uint8_t verb_ = 0;
  bool after_cr_ = false;
  std::string sub_;  // the option and payload of a subnegotiation, at most 64 bytes
  std::array<bool, 256> ours_{};    // options on at our side (WILL acknowledged)
  std::array<bool, 256> theirs_{};  // options on at the client's side (DO acknowledged)
  std::array<bool, 256> asked_ours_{};
  std::array<bool, 256> asked_theirs_{};
  std::optional<TerminalSize> window_size_;
  std::string terminal_type_;
  bool type_answered_ = false;
  bool size_answered_ = false;
};

}  // namespace talvik
