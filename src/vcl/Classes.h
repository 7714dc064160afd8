// Base classes of the window layer: objects, events and the lines of a text box.
#pragma once

#include <functional>
#include <string>

namespace Vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An event handler; `sender` is the control that raised the event.
using TNotifyEvent = std::function<void(TObject* sender)>;

// A list of text lines, as a multi-line text box shows them.
class TStrings {
 public:
  virtual ~TStrings() = default;
  // Removes every line.
  virtual void Clear() = 0;
  // Adds `line` at the end, followed by a line end.
  virtual void Add(const std::string& line) = 0;
  virtual int Count() const = 0;
  // Line `index`, 0 <= index < Count(); throws std::out_of_range otherwise.
  virtual std::string Strings(int index) const = 0;
  // All lines, each followed by CR LF.
  virtual std::string Text() const = 0;
};

}  // namespace Vcl
