// What the registry's logic asks of the operator window. The main window
// implements it; tests use a fake. Nothing here knows a widget.
#pragma once

#include <string>

namespace halvenport {

class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // The window caption, "The Mirevale Server Registry [n]".
  virtual void SetCaption(const std::string& caption) = 0;
  // The text of lblStatus.
  virtual void SetStatus(const std::string& status) = 0;
  // Appends a user name to lstServers.
  virtual void AppendServer(const std::string& user) = 0;
  // Removes the first entry of lstServers whose text equals `user` exactly
  // (letter case counts), with what that does to the message controls:
  // removing the selected entry disables btnSend; an empty list returns the
  // controls to their idle state. No match changes nothing.
  virtual void RemoveServer(const std::string& user) = 0;
  // AllowNewAccounts: nothing but the tick mark of mnuAccountsNew.
  virtual bool AllowNewAccounts() const = 0;
  virtual void SetAllowNewAccounts(bool allow) = 0;
};

// A console that shows nothing, for a registry without a window (tests,
// the fuzzer). It still holds AllowNewAccounts.
class NullConsoleView : public ConsoleView {
 public:
  void SetCaption(const std::string&) override {}
  void SetStatus(const std::string&) override {}
  void AppendServer(const std::string&) override {}
  void RemoveServer(const std::string&) override {}
  bool AllowNewAccounts() const override { return allow_; }
  void SetAllowNewAccounts(bool allow) override { allow_ = allow; }

 private:
  bool allow_ = false;
};

}  // namespace halvenport
