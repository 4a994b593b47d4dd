// A made-up machine for the camera's state: sysfs's video class and module folders, /dev and
// the kernel's module list in a temporary folder of its own, set up as each case needs.
#pragma once

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/vcam/vcam.h"

namespace vcamtest {

class FakeMachine {
 public:
  explicit FakeMachine(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / ("qv-machine-" + std::to_string(getpid()) + "-" + name)) {
    std::filesystem::remove_all(root_);
    places_.videoClass = root_ / "sys/class/video4linux";
    places_.module = root_ / "sys/module/v4l2loopback";
    places_.devFolder = root_ / "dev";
    places_.moduleTree = root_ / "lib/modules";
    std::filesystem::create_directories(places_.videoClass);
    std::filesystem::create_directories(places_.devFolder);
  }
  ~FakeMachine() { std::filesystem::remove_all(root_); }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  const vcam::CameraPlaces& Places() const { return places_; }
  std::filesystem::path Node(const std::string& name) const { return places_.devFolder / name; }

  void LoadModule() { std::filesystem::create_directories(places_.module / "parameters"); }
  // The kernel's module list holds this line (beside another module's).
  void ListModule(const std::string& line) {
    utsname system{};
    uname(&system);
    const std::filesystem::path folder = places_.moduleTree / system.release;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "modules.dep") << "kernel/fs/ext4/ext4.ko: kernel/fs/jbd2/jbd2.ko\n" << line << "\n";
  }
  // A device of this label in sysfs; `node`: its node in /dev is a plain file (it opens for
  // writing), `folder`: a folder (it does not), `none`: there is none.
  enum class NodeKind { File, Folder, None };
  void AddDevice(const std::string& node, const std::string& label, NodeKind kind = NodeKind::File) {
    std::filesystem::create_directories(places_.videoClass / node);
    std::ofstream(places_.videoClass / node / "name") << label << "\n";
    if (kind == NodeKind::File) std::ofstream(Node(node)).close();
    if (kind == NodeKind::Folder) std::filesystem::create_directories(Node(node));
  }
  vcam::CameraStatus Read(const std::filesystem::path& feeding = {}) const {
    return vcam::ReadCameraState(feeding, places_);
  }

 private:
  std::filesystem::path root_;
  vcam::CameraPlaces places_;
};

}  // namespace vcamtest
