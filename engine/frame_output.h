// The shared frame section as the engine writes it. Engine thread only.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/ipc/ipc.h"
#include "platform/vcam/vcam.h"

class FrameSection {
 public:
  // Opens the section when this process hosts it (vcam::OpenHostedSection); never creates it.
  // The name is the system's own (with the object scope) unless a benchmark gives a private one.
  void TryOpen(const std::string& name = ipc::ScopedObjectName(vcam::SectionName));
  // Writes one whole frame (720 rows of 5120 bytes, source rows `stride` apart): the counter
  // is odd while the pixels change, and the tick says when they were written.
  void Write(const uint8_t* pixels, size_t stride);
  void Close() { memory_.reset(); }
  bool IsOpen() const { return memory_ != nullptr; }

 private:
  std::unique_ptr<ipc::SharedMemory> memory_;
};

// Writes a 1280 × 720 top-down 32-bit BMP; the failure says why the file cannot be written.
[[nodiscard]] HRESULT WriteFrameBmp(const uint8_t* pixels, size_t stride, const std::filesystem::path& path);
