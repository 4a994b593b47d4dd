/*
 * Plays the server's side of an RTMP publishing conversation over one loopback connection, driven
 * by a script on its own thread. Received bytes gather in input_; the handshake takes its part off
 * the front, the chunk reader takes messages from the rest, and commands are decoded from those. A
 * script accepts first, then shakes hands, then reads and sends. The socket and input_ belong to
 * the script while it runs, and only the records of what was received are shared with the test,
 * under the mutex.
 */
#include "tests/media/fake_rtmp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace livetest {

Bytes CommandBytes(const std::string& name, double transaction,
                   const std::vector<std::pair<std::string, std::string>>& info, const std::vector<double>& numbers) {
  Bytes out;
  Amf0WriteString(out, name);
  Amf0WriteNumber(out, transaction);
  // Written even when there is no info object, so numbers without info start at the fourth value,
  // as in the createStream answer.
  out.push_back(Amf0NullMarker);
  if (!info.empty()) {
    out.push_back(Amf0ObjectMarker);
    for (const auto& [key, text] : info) {
      Amf0WriteKey(out, key);
      Amf0WriteString(out, text);
    }
    Amf0WriteObjectEnd(out);
  }
  for (double number : numbers) Amf0WriteNumber(out, number);
  return out;
}

FakeRtmpServer::FakeRtmpServer(Script script, int receiveBuffer) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before listen, because an accepted connection takes its buffer size from the listening
  // socket.
  if (receiveBuffer > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the system choose a free one; getsockname then tells
  // which.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 1);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, when the socket listens and port_ is known, since the script may run at once.
  thread_ = std::thread([this, script = std::move(script)] {
    script(*this);
    done_ = true;
  });
}

FakeRtmpServer::~FakeRtmpServer() {
  // The waits look at this flag about every 50 ms, so the join is short. The sockets close only
  // after it, when the script can no longer use them.
  stopping_ = true;
  thread_.join();
  Close();
  ::close(listener_);
}

bool FakeRtmpServer::WaitDone(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done_;
}

bool FakeRtmpServer::Accept(int milliseconds) {
  pollfd watch{listener_, POLLIN, 0};
  for (int waited = 0; waited < milliseconds && !stopping_; waited += 50) {
    if (poll(&watch, 1, 50) > 0) {
      client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      return client_ >= 0;
    }
  }
  return false;
}

// False can mean no client, time over, stopping or a closed connection; only a receive that ends
// or fails sets closed_.
bool FakeRtmpServer::Fill(int milliseconds) {
  if (client_ < 0) return false;
  pollfd watch{client_, POLLIN, 0};
  for (int waited = 0; waited < milliseconds && !stopping_; waited += 50) {
    if (poll(&watch, 1, 50) > 0) {
      uint8_t block[65536];
      const ssize_t got = recv(client_, block, sizeof block, 0);
      if (got <= 0) {
        closed_ = true;
        return false;
      }
      input_.insert(input_.end(), block, block + got);
      return true;
    }
  }
  return false;
}

// C0 and C1 are 1 + 1536 = 1537 bytes. The answer holds S0 at 0, S1 from 1 and S2 from 1537. S1's
// first eight bytes, its time and zero fields, stay 0, so the pattern starts at index 9.
bool FakeRtmpServer::Handshake(int milliseconds) {
  while (input_.size() < 1537)
    if (!Fill(milliseconds)) return false;
  Bytes answer(1 + 1536 * 2, 0);
  answer[0] = 3;
  for (size_t i = 9; i < 1537; ++i) answer[i] = static_cast<uint8_t>(i * 7);
  std::copy(input_.begin() + 1, input_.begin() + 1537, answer.begin() + 1537);  // S2 echoes C1
  input_.erase(input_.begin(), input_.begin() + 1537);
  SendRaw(answer);
  while (input_.size() < 1536)
    if (!Fill(milliseconds)) return false;
  const bool echoed = std::equal(input_.begin(), input_.begin() + 1536, answer.begin() + 1);  // C2 echoes S1
  // Takes only C2 away: the client's first chunks may have come in the same receive and must stay
  // for the reader.
  input_.erase(input_.begin(), input_.begin() + 1536);
  return echoed;
}

// Parses before receiving, because one receive can bring several messages. The time limit applies
// to each receive, so a slow message can take longer in total.
bool FakeRtmpServer::Next(RtmpMessage& message, int milliseconds) {
  for (;;) {
    bool got = false;
    reader_.Parse(input_, [&](RtmpMessage& complete) {
      message = std::move(complete);
      got = true;
      return false;  // one at a time
    });
    if (got) {
      // Type 1 is Set Chunk Size, big-endian with the top bit ignored: 00 00 10 00 gives 4096. It
      // must be applied before the next parse, as the chunks behind it are already cut to the new
      // size, hence one message at a time.
      if (message.type == 1 && message.payload.size() >= 4)
        reader_.SetChunkSize((uint32_t{message.payload[0]} << 24 | uint32_t{message.payload[1]} << 16 |
                              uint32_t{message.payload[2]} << 8 | message.payload[3]) & 0x7FFFFFFF);
      std::lock_guard lock(mutex_);
      received_.push_back(message);
      return true;
    }
    if (!Fill(milliseconds)) return false;
  }
}

bool FakeRtmpServer::NextCommand(Command& command, int milliseconds) {
  RtmpMessage message;
  while (Next(message, milliseconds)) {
    if (message.type != 20) continue;
    // Clears what an earlier command left, so one without a second value reports transaction -1.
    command = {};
    for (size_t position = 0;;) {
      Amf0Value value;
      if (!Amf0ReadValue(message.payload.data(), message.payload.size(), position, value, 0)) break;
      command.values.push_back(std::move(value));
    }
    // A command whose first value cannot be read is passed over, though its message stays in
    // received_.
    if (command.values.empty()) continue;
    command.name = command.values[0].text;
    if (command.values.size() > 1) command.transaction = command.values[1].number;
    std::lock_guard lock(mutex_);
    commandNames_.push_back(command.name);
    return true;
  }
  return false;
}

void FakeRtmpServer::SendRaw(const Bytes& bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
  // test program.
  if (client_ >= 0) ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeRtmpServer::Send(uint32_t chunkStreamId, uint8_t type, uint32_t messageStreamId, const Bytes& payload) {
  Bytes wire;
  AppendMessageChunks(wire, chunkStreamId, type, messageStreamId, 0, payload.data(), payload.size(), sendChunkSize_);
  SendRaw(wire);
}

void FakeRtmpServer::SetChunkSize(uint32_t size) {
  Send(2, 1, 0, {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                 static_cast<uint8_t>(size)});
  // Changed only after the announcement is sent, which the client still reads with the old size.
  sendChunkSize_ = size;
}

// connect must be the first command. Others that are neither createStream nor publish are read and
// left unanswered.
bool FakeRtmpServer::AnswerUntilPublishing(uint32_t streamId) {
  Command command;
  if (!NextCommand(command) || command.name != "connect") return false;
  Send(3, 20, 0, CommandBytes("_result", 1, {{"code", "NetConnection.Connect.Success"}, {"level", "status"}}));
  while (NextCommand(command)) {
    if (command.name == "createStream") {
      // Repeats the client's own transaction number, by which it matches the answer to its
      // request.
      Send(3, 20, 0, CommandBytes("_result", command.transaction, {}, {static_cast<double>(streamId)}));
    } else if (command.name == "publish") {
      Send(5, 20, streamId,
           CommandBytes("onStatus", 0, {{"level", "status"}, {"code", "NetStream.Publish.Start"}, {"description", "go"}}));
      return true;
    }
  }
  return false;
}

// A quiet 200 ms does not end the reading; short waits just let the loop look at its end
// conditions.
void FakeRtmpServer::ReadUntilClosed(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Command command;
  while (!stopping_ && !closed_ && std::chrono::steady_clock::now() < until) NextCommand(command, 200);
}

void FakeRtmpServer::Close() {
  if (client_ >= 0) ::close(client_);
  // Later sends and receives see -1 and do nothing, and the destructor can call Close again after
  // a script did.
  client_ = -1;
}

std::vector<RtmpMessage> FakeRtmpServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeRtmpServer::CommandNames() const {
  std::lock_guard lock(mutex_);
  return commandNames_;
}

}  // namespace livetest
