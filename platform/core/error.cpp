/*
 * Packs errno values into HRESULTs, finds the text for a code and delivers failures. ReportFailure
 * and RaiseFailure both build a Failure, whose constructor formats the whole line once with the
 * help of SystemMessage, and pass that line to the callback; one then returns the code, the other
 * throws. The callback pointer is the only state shared between threads, and it is atomic.
 */
#include "platform/core/core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>

namespace {

// Null until one is installed; failures are then returned or thrown without being told to anyone.
std::atomic<FailureCallback> g_failureCallback{nullptr};

constexpr uint32_t SeverityError = 0x80000000u;

int FacilityOf(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x7FF; }
int CodeOf(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFF; }

// The standard codes the system uses, with the texts it gives them.
const char* StandardMessage(HRESULT hr) {
  switch (hr) {
    case S_OK: return "The operation completed successfully.";
    case S_FALSE: return "Incorrect function.";
    case E_NOTIMPL: return "Not implemented";
    case E_POINTER: return "Invalid pointer";
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_ACCESSDENIED: return "Access is denied.";
    case E_HANDLE: return "The handle is invalid.";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case E_PICTURE_FORMAT_UNKNOWN: return "The component cannot be found.";
    default: return nullptr;
  }
}

}  // namespace

HRESULT HresultFromErrno(int error) {
  if (error == 0) return S_OK;
  // The top bit makes the value negative, which is what Failed tests. Error 2 becomes 0x87E00002,
  // from which FacilityOf gets 0x7E0 back and CodeOf 2.
  return static_cast<HRESULT>(SeverityError | (static_cast<uint32_t>(FacilityPosix) << 16) |
                              (static_cast<uint32_t>(error) & 0xFFFF));
}

HRESULT HresultFromLastErrno() {
  const int error = errno;
  // A check has failed even if errno is 0; S_OK here would make it look like a success.
  return error == 0 ? E_FAIL : HresultFromErrno(error);
}

std::string SystemMessage(HRESULT hr) {
  if (const char* text = StandardMessage(hr)) return text;
  if (FacilityOf(hr) == FacilityPosix) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = strerror_r(CodeOf(hr), buffer, sizeof buffer);
    return text ? text : "";
  }
  return {};
}

// The file name is kept as a pointer, not copied, so it must outlive the Failure, as the __FILE__
// literals of the macros do.
Failure::Failure(HRESULT code, const char* file, int line, std::string message)
    : code_(code), file_(file ? file : "?"), line_(line), message_(std::move(message)) {
  const char* base = std::strrchr(file_, '/');
  base = base ? base + 1 : file_;
  char head[160];
  // A very long file name is cut to fit the buffer; file() still gives the full path.
  std::snprintf(head, sizeof head, "%s(%d) tid(%ld) 0x%08X ", base, line_,
                static_cast<long>(syscall(SYS_gettid)), static_cast<uint32_t>(code_));
  text_ = head;
  const std::string system = SystemMessage(code_);
  text_ += system;
  if (!message_.empty()) {
    // The head already ends in a space, so one is added only after a system text.
    if (!system.empty()) text_ += ' ';
    text_ += "Msg:[";
    text_ += message_;
    text_ += "]";
  }
}

void SetFailureCallback(FailureCallback callback) { g_failureCallback.store(callback); }

HRESULT ReportFailure(HRESULT code, const char* file, int line, std::string message) {
  const Failure failure(code, file, line, std::move(message));
  if (FailureCallback callback = g_failureCallback.load()) callback(failure.what());
  return code;
}

void RaiseFailure(HRESULT code, const char* file, int line, std::string message) {
  Failure failure(code, file, line, std::move(message));
  // Called before the throw, so the failure is told even if a handler further up swallows it.
  if (FailureCallback callback = g_failureCallback.load()) callback(failure.what());
  throw failure;
}
