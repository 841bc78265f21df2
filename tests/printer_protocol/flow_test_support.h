// Support for the printer flow tests: the wrapper linked into the test, a scripted person
// at the panel, and a virtual printer of the test's own (feed, print folder) or none.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "printer_protocol/printer_flows.h"
#include "tests/printer_protocol/recording_wrapper.h"

namespace kx72::test {

// The wrapper linked into the test.
class LinkedLibrary : public printer::WrapperLibrary {
  public:
    bool Load(std::string&) override { return true; }
    printer::WrapperApi Api() const override;
    void Finalize() override;
};

// Answers as scripted and keeps a line per event: "ask TITLE|TEXT", "inform TITLE|TEXT",
// "choose", "clear" (captions only), "clear transparent", "result TITLE|VALUE".
class ScriptedOperator : public printer::Operator {
  public:
    bool Ask(const std::string& text, const std::string& title) override;
    void Inform(const std::string& text, const std::string& title) override;
    std::string ChooseFile() override;
    void ClearResult(bool transparent) override;
    void ShowResult(const std::string& title, const std::string& value) override;

    std::deque<bool> answers;        // for Ask; OK when empty
    std::deque<std::string> files;   // for ChooseFile; cancelled when empty
    std::vector<std::string> events;
    // Only the boxes (ask and inform lines).
    std::vector<std::string> Boxes() const;
};

// Points the linked wrapper at a device: a builtin virtual printer with `feed` (ini
// text; empty for the sample documents), or, with `present` false, a device folder
// with no printer in it. Pauses are counted instead of slept.
class VirtualPrinterFixture {
  public:
    VirtualPrinterFixture(const std::string& feed, bool present = true);
    ~VirtualPrinterFixture();
    const std::filesystem::path& dir() const { return dir_; }
    std::vector<int> Pauses() const;

  private:
    std::filesystem::path dir_;
    mutable std::mutex mutex_;
    std::vector<int> pauses_;
};


}  // namespace kx72::test
