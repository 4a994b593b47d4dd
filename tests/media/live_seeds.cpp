// Writes the first inputs of the live fuzz targets into a folder, by the folder's name: "amf0"
// (the commands a server answers with, as the live tests' server sends them) or "rtmp_chunks"
// (a server's side of a conversation cut into chunks, led by the byte that sets how the
// target cuts it into receives).   live_seeds FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/media/fake_rtmp_server.h"

namespace {

namespace fs = std::filesystem;
using livetest::Bytes;
using livetest::CommandBytes;

void Save(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Connected() {
  return CommandBytes("_result", 1, {{"level", "status"}, {"code", "NetConnection.Connect.Success"}});
}
Bytes Refused() {
  return CommandBytes("onStatus", 0,
                      {{"level", "error"}, {"code", "NetStream.Publish.BadName"}, {"description", "the name is taken"}});
}

// Metadata as an ECMA array with numbers, a boolean and an object inside it.
Bytes Metadata() {
  Bytes out;
  Amf0WriteString(out, "onMetaData");
  out.push_back(Amf0EcmaArrayMarker);
  out.insert(out.end(), {0, 0, 0, 3});
  Amf0WriteNamedNumber(out, "width", 1280);
  Amf0WriteKey(out, "stereo");
  Amf0WriteFalse(out);
  Amf0WriteKey(out, "inner");
  out.push_back(Amf0ObjectMarker);
  Amf0WriteKey(out, "code");
  Amf0WriteString(out, "deep");
  Amf0WriteObjectEnd(out);
  Amf0WriteObjectEnd(out);
  return out;
}

Bytes Chunks(uint32_t chunkStream, uint8_t type, uint32_t messageStream, uint32_t timestamp, const Bytes& payload,
             size_t chunkSize = 128) {
  Bytes out;
  AppendMessageChunks(out, chunkStream, type, messageStream, timestamp, payload.data(), payload.size(), chunkSize);
  return out;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: live_seeds FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  const std::string kind = folder.filename().string();
  if (kind == "amf0") {
    Save(folder, "connected", Connected());
    Save(folder, "stream_number", CommandBytes("_result", 4, {}, {1}));
    Save(folder, "publishing", CommandBytes("onStatus", 0, {{"level", "status"}, {"code", "NetStream.Publish.Start"}}));
    Save(folder, "refused", Refused());
    Save(folder, "metadata", Metadata());
  } else if (kind == "rtmp_chunks") {
    // The usual start: window size, peer bandwidth, a larger chunk size, then the answers.
    Bytes conversation{7};
    Append(conversation, Chunks(2, 5, 0, 0, {0, 0x26, 0x25, 0xA0}));
    Append(conversation, Chunks(2, 6, 0, 0, {0, 0x26, 0x25, 0xA0, 2}));
    Append(conversation, Chunks(2, 1, 0, 0, {0, 0, 0x10, 0}));
    Append(conversation, Chunks(3, 20, 0, 0, Connected(), 4096));
    Append(conversation, Chunks(3, 20, 0, 0, CommandBytes("_result", 4, {}, {1}), 4096));
    Append(conversation, Chunks(5, 20, 1, 0, Refused(), 4096));
    Save(folder, "conversation", conversation);
    // A smaller chunk size, messages longer than it, a ping, metadata as AMF3 data, a large timestamp.
    Bytes pieces{0};
    Append(pieces, Chunks(2, 1, 0, 0, {0, 0, 0, 32}));
    Append(pieces, Chunks(3, 20, 0, 0, Refused(), 32));
    Append(pieces, Chunks(2, 4, 0, 0, {0, 6, 0, 0, 0x12, 0x34}));
    Bytes amf3{0};
    Append(amf3, Metadata());
    Append(pieces, Chunks(4, 17, 1, 0x01000000, amf3, 32));
    Save(folder, "pieces", pieces);
    // Chunk stream ids of the two- and three-byte basic headers and the shorter message headers.
    const Bytes start = CommandBytes("onStatus", 0, {{"code", "NetStream.Publish.Start"}});
    Bytes headers{63, 0x00, 0x00, 0, 0, 0, 0, 0, static_cast<uint8_t>(start.size()), 20, 1, 0, 0, 0};  // id 64, type 0
    Append(headers, start);
    Append(headers, {0x41, 0x00, 0x01, 0, 0, 0, 0, 0, 6, 4, 0, 6, 0, 0, 0x12, 0x34});  // id 320, type 1: a ping
    Append(headers, {0x80 | 3, 0, 0, 1});  // type 2 on a new stream: time only, an empty message
    Save(folder, "headers", headers);
  } else {
    std::fprintf(stderr, "live_seeds: no seeds for a folder named %s\n", kind.c_str());
    return 2;
  }
  return 0;
}
