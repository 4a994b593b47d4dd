// A scripted RTMP server on loopback for what a real server will not do on request: refuse,
// change the chunk size, stop reading, drop the connection, send too much. The script runs on
// the server's own thread; the test reads what the server received once the script is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/amf0.h"
#include "media/rtmp_chunks.h"

namespace livetest {

using Bytes = std::vector<uint8_t>;

// A command as the server read it: the name, the transaction and every value.
struct Command {
  std::string name;
  double transaction = -1;
  std::vector<Amf0Value> values;
  uint32_t messageStreamId = 0;
};

// The AMF0 bytes of a command: name, transaction, null, then an info object of text members
// (left out when there are none), then any numbers.
Bytes CommandBytes(const std::string& name, double transaction,
                   const std::vector<std::pair<std::string, std::string>>& info, const std::vector<double>& numbers = {});

class FakeRtmpServer {
 public:
  using Script = std::function<void(FakeRtmpServer&)>;
  // Listens on 127.0.0.1 at a free port. receiveBuffer > 0 makes the socket's receive buffer
  // that small, so a server that stops reading soon stops the sender.
  explicit FakeRtmpServer(Script script, int receiveBuffer = 0);
  ~FakeRtmpServer();  // ends the script's waits, closes and joins

  int Port() const { return port_; }
  // Waits until the script has returned (true) or the time passed.
  bool WaitDone(double seconds);

  // For the script (server thread).
  bool Accept(int milliseconds = 5000);
  bool Handshake(int milliseconds = 5000);
  // The next complete message from the client; the client's Set Chunk Size is applied.
  bool Next(RtmpMessage& message, int milliseconds = 5000);
  // The next command, every message before it kept in Received.
  bool NextCommand(Command& command, int milliseconds = 5000);
  void Send(uint32_t chunkStreamId, uint8_t type, uint32_t messageStreamId, const Bytes& payload);
  void SendRaw(const Bytes& bytes);
  void SetChunkSize(uint32_t size);  // announces it and sends with it from now on
  // The usual conversation up to "NetStream.Publish.Start"; false when the client strayed.
  bool AnswerUntilPublishing(uint32_t streamId = 1);
  // Reads and keeps everything until the client closes or the time passes.
  void ReadUntilClosed(int milliseconds);
  void Close();
  bool Stopping() const { return stopping_; }

  // For the test: what the server has read so far (all of it after WaitDone).
  std::vector<RtmpMessage> Received() const;
  std::vector<std::string> CommandNames() const;

 private:
  bool Fill(int milliseconds);  // one receive into input_

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  uint32_t sendChunkSize_ = 128;
  Bytes input_;
  ChunkReader reader_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  bool closed_ = false;  // the client closed its side
  mutable std::mutex mutex_;
  std::vector<RtmpMessage> received_;
  std::vector<std::string> commandNames_;
  std::thread thread_;
};

}  // namespace livetest
