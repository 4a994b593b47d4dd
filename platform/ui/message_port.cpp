// The posting end of a window and the small helpers both toolkits share.
#include <cstdio>

#include "platform/ui/ui.h"

namespace ui {

bool MessagePort::Post(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  std::unique_ptr<PostedBlock> none;
  return Post(id, wParam, lParam, none);
}

bool MessagePort::Post(uint32_t id, uintptr_t wParam, intptr_t lParam, std::unique_ptr<PostedBlock>& block) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(AppMessage{id, wParam, lParam, std::move(block)});
  // Under the lock, so Close cannot end what the wake reaches while it runs.
  if (wake) wake();
  return true;
}

bool MessagePort::Take(AppMessage& message) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  message = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void MessagePort::Close() {
  std::deque<AppMessage> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake = nullptr;
    left.swap(queue_);
  }
  // The blocks of messages nobody will handle go with `left`, outside the lock.
}

bool MessagePort::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool PostAppMessage(const WindowHandle& window, uint32_t id, uintptr_t wParam, intptr_t lParam) {
  return window && window->Post(id, wParam, lParam);
}

bool PostAppMessage(const WindowHandle& window, uint32_t id, uintptr_t wParam, intptr_t lParam,
                    std::unique_ptr<PostedBlock>& block) {
  return window && window->Post(id, wParam, lParam, block);
}

std::string FileUri(const std::filesystem::path& path) {
  const std::string text = std::filesystem::absolute(path).lexically_normal().string();
  std::string uri = "file://";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/' || u == '-' ||
        u == '_' || u == '.' || u == '~') {
      uri += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace ui
