/*
 * Answers each request at once, on the calling thread, so that a run without windows needs no
 * event loop. Page questions and the folder choice come back empty, the clipboard gives the text
 * fixed at construction, and run returns immediately.
 */
#include <utility>

#include "platform/headless.h"

// Portable: it touches no OS facility at all.
namespace brindlo::platform {
namespace {

class ClosedWindow final : public Window {
 public:
  void eval(std::string, EvalDone done) override {
    if (done) done(std::nullopt);
  }
  void eval_apart(std::string, std::string, EvalDone done) override {
    if (done) done(std::nullopt);
  }
  void current_uri(UriDone done) override {
    if (done) done(std::nullopt);
  }
  void cookies(std::string, CookiesDone done) override {
    if (done) done(std::nullopt);
  }
  void close() override {}
  bool is_open() const override { return false; }
};

class HeadlessToolkit final : public Toolkit {
 public:
  explicit HeadlessToolkit(std::optional<std::string> clipboard) : clipboard_(std::move(clipboard)) {}

  std::shared_ptr<Window> open_window(WindowOptions options) override {
    // The window counts as closed before the caller holds it, so on_close runs before open_window
    // returns and must not expect the window pointer.
    if (options.on_close) options.on_close();
    return std::make_shared<ClosedWindow>();
  }
  // Unlike the window's callbacks, done is called without a test here and must hold a function.
  void choose_folder(TextDone done) override { done(std::nullopt); }
  void clipboard_text(TextDone done) override { done(clipboard_); }
  void run() override {}

 private:
  const std::optional<std::string> clipboard_;
};

}  // namespace

std::unique_ptr<Toolkit> make_headless_toolkit(std::optional<std::string> clipboard) {
  return std::make_unique<HeadlessToolkit>(std::move(clipboard));
}

}  // namespace brindlo::platform
