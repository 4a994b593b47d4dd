/*
 * Sets up a throwaway nginx RTMP server for a test and reads back media files with ffprobe. The
 * constructor does all the work in order: check for the modules, make a folder, sign certificates,
 * write a configuration, start nginx and wait until both ports answer. Any failure ends up as text
 * in problem_, so callers check Problem() before using the ports. The openssl and ffprobe runs go
 * through CaptureTool, which waits for the program to end.
 */
#include "tests/media/nginx_rtmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace livetest {

namespace {

// Binding with port 0 makes the kernel pick an unused loopback port, which getsockname then reads
// back. The port is released again before returning, so it is a candidate and not a reservation.
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

bool Run(const std::vector<std::string>& arguments) {
  std::string ignored;
  return CaptureTool(arguments, ignored);
}

}  // namespace

bool InCi() {
  // Only the exact value "true" counts: CI=1 or an unset variable gives false.
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool CaptureTool(const std::vector<std::string>& arguments, std::string& output) {
  int pipeFds[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy of
  // the write end would hold back the end of file.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t pid = qvtest::SpawnProgram(arguments, {.output = pipeFds[1]});
  // Our copy of the write end must go before the loop, or read would never see the end of the
  // output.
  close(pipeFds[1]);
  output.clear();
  char block[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], block, sizeof block)) > 0) output.append(block, static_cast<size_t>(got));
  close(pipeFds[0]);
  if (pid < 0) return false;
  int status = 0;
  // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A stream line such as "codec_name=h264|width=1280|height=720|nb_read_frames=90" becomes one
// entry; the format line "duration=3.0" has no codec_name and only sets the duration. Missing or
// non-numeric values count as 0. If ffprobe fails, both outputs keep their old values.
bool ProbeFile(const fs::path& path, std::vector<ProbedStream>& streams, double& duration) {
  std::string text;
  if (!CaptureTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                    "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "compact=p=0:nk=0",
                    path.string()},
                   text))
    return false;
  streams.clear();
  duration = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    ProbedStream stream;
    bool isStream = false;
    for (std::string field; std::getline(fields, field, '|');) {
      const size_t equals = field.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
      if (key == "codec_name") stream.codec = value, isStream = true;
      if (key == "width") stream.width = std::atoi(value.c_str());
      if (key == "height") stream.height = std::atoi(value.c_str());
      if (key == "nb_read_frames") stream.frames = std::atoi(value.c_str());
      if (key == "duration") duration = std::atof(value.c_str());
    }
    if (isStream) streams.push_back(stream);
  }
  return !streams.empty();
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged.
const ProbedStream* FindStream(const std::vector<ProbedStream>& streams, const std::string& codec) {
  for (const ProbedStream& stream : streams)
    if (stream.codec == codec) return &stream;
  return nullptr;
}

// Each step needs the files of the one before: the CA, then the server's key and request, then the
// signature. The first failure skips the rest.
bool NginxRtmp::MakeCertificates() {
  const std::string ca = (folder_ / "ca").string(), server = (folder_ / "server").string();
  std::ofstream(folder_ / "server.ext") << "subjectAltName=DNS:quillvane.test,IP:127.0.0.1\n";
  return Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quillvane test CA",
              "-keyout", ca + ".key", "-out", ca + ".pem"}) &&
         Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=quillvane.test", "-keyout",
              server + ".key", "-out", server + ".csr"}) &&
         Run({"openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
              "-CAcreateserial", "-days", "2", "-extfile", (folder_ / "server.ext").string(), "-out", server + ".pem"});
}

NginxRtmp::NginxRtmp() {
  const fs::path modules = "/usr/lib/nginx/modules";
  if (!fs::exists("/usr/sbin/nginx") || !fs::exists(modules / "ngx_rtmp_module.so") ||
      !fs::exists(modules / "ngx_stream_module.so")) {
    problem_ = "nginx with libnginx-mod-rtmp and libnginx-mod-stream is not installed";
    return;
  }
  // Process id plus a port number keeps servers of parallel or repeated tests apart.
  folder_ = fs::temp_directory_path() / ("qv-nginx-" + std::to_string(getpid()) + "-" + std::to_string(FreePort()));
  fs::remove_all(folder_);
  fs::create_directories(folder_ / "rec");
  if (!MakeCertificates()) {
    problem_ = "openssl could not make the test certificates";
    return;
  }
  // The free ports are free only when asked: a test beside this one may take one before nginx
  // listens, and nginx then ends at once; new ports are asked for then.
  const std::string dir = folder_.string();
  for (int attempt = 0; attempt < 5; ++attempt) {
    rtmpPort_ = FreePort();
    // The first port is already released, so the kernel may offer it again, and nginx needs two
    // different ones.
    do tlsPort_ = FreePort(); while (tlsPort_ == rtmpPort_);
    std::ofstream config(folder_ / "nginx.conf");
    // Without daemon and master process, the started process is the server itself, so server_ can
    // watch and stop it. The TLS listener decrypts and passes plain RTMP to rtmpPort_. With
    // record_unique off the file name stays as Recording() builds it.
    config << "load_module " << (modules / "ngx_rtmp_module.so").string() << ";\n"
           << "load_module " << (modules / "ngx_stream_module.so").string() << ";\n"
           << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "error_log " << dir << "/error.log info;\npid " << dir << "/nginx.pid;\n"
           << "events { worker_connections 64; }\n"
           << "rtmp { server { listen 127.0.0.1:" << rtmpPort_ << "; chunk_size 4096;\n"
           << "  application live { live on; record all; record_path " << dir << "/rec; record_unique off; } } }\n"
           << "stream { server { listen 127.0.0.1:" << tlsPort_ << " ssl;\n"
           << "  ssl_certificate " << dir << "/server.pem; ssl_certificate_key " << dir << "/server.key;\n"
           << "  ssl_protocols TLSv1.2 TLSv1.3; proxy_pass 127.0.0.1:" << rtmpPort_ << "; } }\n";
    // Closing flushes the text to disk before nginx reads it.
    config.close();
    // Listening counts only while our nginx runs: a port taken by another's server answers too.
    const auto listening = [this] {
      return server_.Running() && qvtest::LoopbackListening(rtmpPort_) && qvtest::LoopbackListening(tlsPort_);
    };
    // A program that cannot be started at all will not be helped by other ports, so this ends the
    // attempts.
    if (!server_.Start({"/usr/sbin/nginx", "-e", dir + "/error.log", "-p", dir, "-c", dir + "/nginx.conf"})) break;
    if (server_.WaitUntil(listening, 10) && server_.Running()) return;
    server_.Stop();
  }
  std::ifstream log(folder_ / "error.log");
  problem_ = "nginx did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
}

std::string NginxRtmp::ErrorLog() const {
  std::ifstream log(folder_ / "error.log");
  return std::string(std::istreambuf_iterator<char>(log), {});
}

// nginx is stopped first because it writes its log and recordings into the folder. The folder name
// is empty when the constructor found no modules, and nothing is removed then.
NginxRtmp::~NginxRtmp() {
  server_.Stop();
  if (!folder_.empty()) fs::remove_all(folder_);
}

}  // namespace livetest
