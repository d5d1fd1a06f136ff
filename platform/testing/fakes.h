// Test doubles of the UI services and the settings store.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"

namespace stb::testing {

// Records every call in public members for a test to inspect; dialog answers are taken from the
// front of dialog_answers, one per run.
class FakeUi : public IUiServices {
 public:
  // The one-argument forms pass an empty detail, so messages and message_details stay the same
  // length and match index by index.
  void ShowMessage(const std::string& text) override { ShowMessage(text, std::string()); }
  void ShowMessage(const std::string& text, const std::string& detail) override {
    messages.push_back(text);
    message_details.push_back(detail);
    if (on_message) on_message(text);
  }
  void Beep() override { ++beeps; }
  // The dialog's settings are copied before answering; with no answer left, or an empty one, the
  // run returns false and leaves dlg.FileName unchanged.
  bool ExecuteOpenDialog(TOpenDialog& dlg) override {
    dialogs.push_back(dlg);
    if (dialog_answers.empty()) return false;
    std::string answer = dialog_answers.front();
    dialog_answers.erase(dialog_answers.begin());
    if (answer.empty()) return false;
    dlg.FileName = answer;
    return true;
  }
  void ShowException(const std::string& text) override { ShowException(text, std::string()); }
  void ShowException(const std::string& text, const std::string& detail) override {
    exceptions.push_back(text);
    exception_details.push_back(detail);
  }
  void CloseMainWindow() override { ++close_requests; }

  std::vector<std::string> messages;
  std::vector<std::string> message_details;   // the detail of each box, "" for none
  std::vector<std::string> exceptions;
  std::vector<std::string> exception_details;
  std::vector<TOpenDialog> dialogs;           // the dialog's settings at each run
  std::vector<std::string> dialog_answers;    // next chosen files; "" cancels
  std::function<void(const std::string&)> on_message;  // runs while the box is "open"
  int beeps = 0;
  int close_requests = 0;
};

// Keys of string values in memory. Failures can be switched on.
class MemorySettingsStore : public ISettingsStore {
 public:
  // fail_read throws before the key is looked up, so it wins over deny_open and a missing key; a
  // refused open leaves current as it was.
  bool OpenKey(const std::string& path) override {
    if (fail_read) throw ESettingsError("Cannot read the settings");
    if (!keys.count(path) || deny_open) return false;
    current = path;
    return true;
  }
  // Creating a key that exists keeps its values; either way it becomes current.
  void CreateKey(const std::string& path) override {
    if (fail_write) throw ESettingsError("Failed to create key " + path);
    keys[path];
    current = path;
  }
  std::string ReadString(const std::string& name) override {
    // operator[] adds an empty key under current when none exists, so even a read can add to keys.
    auto& k = keys[current];
    auto it = k.find(name);
    return it == k.end() ? std::string() : it->second;
  }
  // writes gets each successful write's name, repeats included; fail_write throws before anything
  // is stored or recorded.
  void WriteString(const std::string& name, const std::string& value) override {
    if (fail_write) throw ESettingsError("Failed to set data for '" + name + "'");
    keys[current][name] = value;
    writes.push_back(name);
  }
  // Closing only forgets the current key; its values stay in keys.
  void CloseKey() override { current.clear(); }

  std::map<std::string, std::map<std::string, std::string>> keys;
  std::vector<std::string> writes;  // value names in the order written
  std::string current;
  bool fail_read = false;
  bool fail_write = false;
  bool deny_open = false;
};

}  // namespace stb::testing
