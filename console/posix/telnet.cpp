#include "console/posix/telnet.hpp"

namespace talvik {

namespace {

// The options we offer at our side and ask for at the client's.
bool offered(std::uint8_t option) {
  return option == telnet::echo || option == telnet::suppress_go_ahead || option == telnet::binary;
}
bool wanted(std::uint8_t option) {
  return option == telnet::suppress_go_ahead || option == telnet::binary ||
         option == telnet::window_size || option == telnet::terminal_type;
}

constexpr std::size_t longest_subnegotiation = 64;

}  // namespace

void TelnetCodec::send(std::string& reply, std::uint8_t verb, std::uint8_t option) {
  reply += static_cast<char>(telnet::iac);
  reply += static_cast<char>(verb);
  reply += static_cast<char>(option);
}

std::string TelnetCodec::opening() {
  std::string out;
  for (std::uint8_t option : {telnet::echo, telnet::suppress_go_ahead, telnet::binary}) {
    asked_ours_[option] = true;
    send(out, telnet::will, option);
  }
  for (std::uint8_t option :
       {telnet::suppress_go_ahead, telnet::binary, telnet::window_size, telnet::terminal_type}) {
    asked_theirs_[option] = true;
    send(out, telnet::do_, option);
  }
  return out;
}

void TelnetCodec::command(std::uint8_t verb, std::uint8_t option, std::string& reply) {
  // Each side answers only a request that changes an option's state, so that no two ends
  // ever answer each other's answers for ever.
  switch (verb) {
    case telnet::do_:
      if (!offered(option)) {
        send(reply, telnet::wont, option);
      } else if (!ours_[option]) {
        ours_[option] = true;
        if (!asked_ours_[option]) send(reply, telnet::will, option);
      }
      asked_ours_[option] = false;
      break;
    case telnet::dont:
      if (ours_[option]) {
        ours_[option] = false;
        if (!asked_ours_[option]) send(reply, telnet::wont, option);
      }
      asked_ours_[option] = false;
      break;
    case telnet::will:
      if (!wanted(option)) {
        send(reply, telnet::dont, option);
      } else if (!theirs_[option]) {
        theirs_[option] = true;
        if (!asked_theirs_[option]) send(reply, telnet::do_, option);
        if (option == telnet::terminal_type) {
          reply += "\xFF\xFA\x18\x01\xFF\xF0";  // IAC SB TERMINAL-TYPE SEND IAC SE
        }
      }
      asked_theirs_[option] = false;
      break;
    case telnet::wont:
      if (theirs_[option]) {
        theirs_[option] = false;
        if (!asked_theirs_[option]) send(reply, telnet::dont, option);
      }
      asked_theirs_[option] = false;
      if (option == telnet::terminal_type) type_answered_ = true;
      if (option == telnet::window_size) size_answered_ = true;
      break;
    default:
      break;
  }
}

void TelnetCodec::subnegotiation_ended(std::string&) {
  if (sub_.empty()) return;
  const auto option = static_cast<std::uint8_t>(sub_[0]);
  if (option == telnet::window_size && sub_.size() == 5) {
    const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(sub_[i]); };
    window_size_ = TerminalSize{byte(3) << 8 | byte(4), byte(1) << 8 | byte(2)};
    size_answered_ = true;
  } else if (option == telnet::terminal_type && sub_.size() >= 2 &&
             static_cast<std::uint8_t>(sub_[1]) == telnet::is) {
    // Only the first answer counts (clients cycle through their names on further SENDs);
    // only printable ASCII of it is kept.
    if (!type_answered_ || terminal_type_.empty()) {
      terminal_type_.clear();
      for (char c : sub_.substr(2)) {
        if (c > 0x20 && c < 0x7F) terminal_type_ += c;
      }
    }
    type_answered_ = true;
  }
}

void TelnetCodec::decode(std::string_view received, std::string& data, std::string& reply) {
  for (char ch : received) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (state_) {
      case State::data:
        if (b == telnet::iac) {
          state_ = State::iac;
          break;
        }
        // Outside binary mode a CR is always followed by NUL or LF: CR NUL and CR LF are one
        // CR, the Enter of a telnet client. Only the very next byte is that tail. In binary
        // mode every byte is data (a door terminal's key after Enter may begin with NUL).
        if (after_cr_ && (b == 0 || b == '\n')) {
          after_cr_ = false;
          break;
        }
        after_cr_ = b == '\r' && !theirs_[telnet::binary];
        data += ch;
        break;
      case State::iac:
        after_cr_ = false;
        if (b == telnet::iac) {
          data += ch;  // IAC IAC: the data byte 0xFF
          state_ = State::data;
        } else if (b == telnet::will || b == telnet::wont || b == telnet::do_ ||
                   b == telnet::dont) {
          verb_ = b;
          state_ = State::option;
        } else if (b == telnet::sb) {
          sub_.clear();
          state_ = State::subnegotiation;
        } else {
          state_ = State::data;  // NOP, GA, AYT, BRK and the rest: taken out
        }
        break;
      case State::option:
        command(verb_, b, reply);
        state_ = State::data;
        break;
      case State::subnegotiation:
        if (b == telnet::iac) {
          state_ = State::subnegotiation_iac;
        } else if (sub_.size() < longest_subnegotiation) {
          sub_ += ch;
        }
        break;
      case State::subnegotiation_iac:
        if (b == telnet::se) {
          subnegotiation_ended(reply);
          state_ = State::data;
        } else if (b == telnet::iac) {
          if (sub_.size() < longest_subnegotiation) sub_ += ch;
          state_ = State::subnegotiation;
        } else {
          // A command inside a subnegotiation that never ended it: the subnegotiation is
          // dropped and the byte read as the command it is.
          state_ = State::iac;
          decode(std::string_view(&ch, 1), data, reply);
        }
        break;
    }
  }
}

void TelnetCodec::encode(std::string_view bytes, std::string& out) const {
  const bool binary = ours_[telnet::binary];
  out.reserve(out.size() + bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    out += c;
    if (static_cast<std::uint8_t>(c) == telnet::iac) {
      out += c;
    } else if (c == '\r' && !binary && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
      out += '\0';  // outside binary mode a CR on its own is CR NUL
    }
  }
}

}  // namespace talvik
