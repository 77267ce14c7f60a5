// Fakes of the devices the console core reaches the world through: a clock the test sets, a
// keyboard that plays a script of timed arrivals, a bell that counts and a printer that keeps
// what it was sent (or fails on demand). Header-only so that any test can include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/devices.hpp"
#include "console/error.hpp"
#include "console/key_event.hpp"

namespace talvik {

// Tests write times as 10ms, 2s and so on.
using namespace std::chrono_literals;

class FakeClock : public Clock {
 public:
  explicit FakeClock(Time start = Time{0}) : now_(start) {}
  Time now() override { return now_; }
  void set(Time t) { now_ = t; }
  void advance(Time dt) { now_ += dt; }

 private:
  Time now_;
};

// Thrown when code waits without a deadline for input the script no longer has: the test is
// wrong or the code under test waits where it should not, and either way it must not hang.
struct ScriptExhausted : std::logic_error {
  ScriptExhausted() : std::logic_error("the key script is exhausted and the wait has no limit") {}
};

// Plays a script of arrivals against a FakeClock. A wait whose deadline comes before the next
// arrival moves the clock to the deadline and returns nothing; otherwise the clock moves to the
// arrival (never backwards) and every arrival due by then is delivered together. Arrivals are
// kept in time order; ones at the same time keep the order they were added in.
class ScriptedKeySource : public KeySource {
 public:
  struct Arrival {
    Time at;
    KeyInput input;
  };

  explicit ScriptedKeySource(FakeClock& clock) : clock_(clock) {}

  // --- Building the script (each returns *this, so calls chain) -----------------------------
  ScriptedKeySource& add(KeyInput input, Time at = Time{0}) {
    auto pos = std::upper_bound(script_.begin() + static_cast<std::ptrdiff_t>(next_),
                                script_.end(), at,
                                [](Time t, const Arrival& a) { return t < a.at; });
    script_.insert(pos, Arrival{at, input});
    return *this;
  }
  // One character key per byte, all arriving at `at` (so they are waiting together).
  ScriptedKeySource& type(std::string_view bytes, Time at = Time{0}) {
    for (char c : bytes) {
      add(KeyInput::of(KeyEvent::character(static_cast<std::uint8_t>(c))), at);
    }
    return *this;
  }
  // One character key per byte, the first at `at`, each next one `step` later.
  ScriptedKeySource& type_spaced(std::string_view bytes, Time at, Time step) {
    for (char c : bytes) {
      add(KeyInput::of(KeyEvent::character(static_cast<std::uint8_t>(c))), at);
      at += step;
    }
    return *this;
  }
  ScriptedKeySource& press(KeyEvent key, Time at = Time{0}) { return add(KeyInput::of(key), at); }
  ScriptedKeySource& character(std::uint8_t c, Time at = Time{0}) {
    return press(KeyEvent::character(c), at);
  }
  ScriptedKeySource& special(std::uint8_t scan_code, Time at = Time{0}) {
    return press(KeyEvent::special(scan_code), at);
  }
  ScriptedKeySource& enter(Time at = Time{0}) { return character(13, at); }
  // A whole answer: its bytes and Enter, all arriving at `at`.
  ScriptedKeySource& type_line(std::string_view bytes, Time at = Time{0}) {
    return type(bytes, at).enter(at);
  }
  ScriptedKeySource& press_only(Time at = Time{0}) {
    return add(KeyInput::of(KeyInput::Kind::press_only), at);
  }
  ScriptedKeySource& break_request(Time at = Time{0}) {
    return add(KeyInput::of(KeyInput::Kind::break_request), at);
  }
  ScriptedKeySource& pause_request(Time at = Time{0}) {
    return add(KeyInput::of(KeyInput::Kind::pause_request), at);
  }
  ScriptedKeySource& end_of_input(Time at = Time{0}) {
    return add(KeyInput::of(KeyInput::Kind::end_of_input), at);
  }

  // Called at the start of every wait, before anything is delivered: lets a test look at the
  // screen (cursor, cursor shape) while the code under test is waiting.
  void set_on_wait(std::function<void()> hook) { on_wait_ = std::move(hook); }
  void set_input_redirected(bool redirected) { redirected_ = redirected; }
  void set_has_keyboard(bool has) { has_keyboard_ = has; }

  // --- KeySource -----------------------------------------------------------------------------
  void wait_for_input(std::optional<Time> deadline, std::vector<KeyInput>& out) override {
    ++waits_;
    last_deadline_ = deadline;
    if (on_wait_) on_wait_();
    if (next_ == script_.size()) {
      if (!deadline) throw ScriptExhausted{};
      clock_.set(std::max(clock_.now(), *deadline));
      return;
    }
    const Time arrival = script_[next_].at;
    if (deadline && arrival > *deadline) {
      clock_.set(std::max(clock_.now(), *deadline));
      return;
    }
    clock_.set(std::max(clock_.now(), arrival));
    const Time now = clock_.now();
    while (next_ < script_.size() && script_[next_].at <= now) {
      out.push_back(script_[next_].input);
      ++next_;
    }
  }
  void pace(Time deadline, std::vector<KeyInput>& out) override {
    ++paces_;
    wait_for_input(deadline, out);
  }
  Time frame() const override { return frame_; }
  bool input_redirected() const override { return redirected_; }
  bool has_keyboard() const override { return has_keyboard_; }
  // The screen's frame, the pace of a polling loop (poll_pace unless set).
  ScriptedKeySource& set_frame(Time frame) {
    frame_ = frame;
    return *this;
  }

  // --- For checks ----------------------------------------------------------------------------
  std::size_t remaining() const { return script_.size() - next_; }
  std::size_t waits() const { return waits_; }  // the paces among them
  std::size_t paces() const { return paces_; }
  std::optional<Time> last_deadline() const { return last_deadline_; }

 private:
  FakeClock& clock_;
  std::vector<Arrival> script_;
  std::size_t next_ = 0;
  bool redirected_ = false;
  bool has_keyboard_ = true;
  Time frame_ = poll_pace;
  std::size_t waits_ = 0;
  std::size_t paces_ = 0;
  std::optional<Time> last_deadline_;
  std::function<void()> on_wait_;
};

class RecordingBell : public Bell {
 public:
  void ring() override { ++rings_; }
  int rings() const { return rings_; }
  void reset() { rings_ = 0; }

 private:
  int rings_ = 0;
};

// Keeps every byte it is sent. Told to fail, it throws ConsoleError with the number given
// (device I/O error by default, what a printer that is off line or out of paper reports) and
// keeps nothing of that write.
class RecordingPrinter : public Printer {
 public:
  void write(std::string_view bytes) override {
    ++writes_;
    if (failing_) {
      throw ConsoleError(*failing_, Place::of(std::source_location::current()));
    }
    bytes_.append(bytes);
  }
  void fail_with(std::uint16_t number = error::device_io_error) { failing_ = number; }
  void stop_failing() { failing_.reset(); }
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }
  void clear() { bytes_.clear(); }

 private:
  std::string bytes_;
  std::optional<std::uint16_t> failing_;
  int writes_ = 0;
};

}  // namespace talvik
