// An unchangeable text whose copies share one buffer.
//
// The window remembers the clipboard's text twice (as last read and as last shown), and a
// clipboard text can be hundreds of megabytes: remembering it again must not copy it, and
// telling whether the two are the same is then a pointer comparison in the common case.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace kavirel {

class TSharedText {
 public:
  TSharedText() = default;
  explicit TSharedText(std::string text) : FText(std::make_shared<const std::string>(std::move(text))) {}
  // Shares a buffer that its owners no longer change.
  explicit TSharedText(std::shared_ptr<const std::string> text) : FText(std::move(text)) {}

  const std::string& Str() const { return FText ? *FText : Empty(); }
  bool empty() const { return Str().empty(); }

  friend bool operator==(const TSharedText& a, const TSharedText& b) {
    return a.FText == b.FText || a.Str() == b.Str();
  }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> FText;
};

}  // namespace kavirel
