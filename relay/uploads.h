#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace relay {

// Uploaded ciphertexts on disk: <id>.bin beside <id>.json (encrypted name,
// type, size, expiry), written under a partial name until complete.
class UploadStore {
 public:
  struct Entry {
    std::string name;  // encrypted, base64url
    std::string type;
    std::uint64_t size = 0;
    std::int64_t exp = 0;  // Unix seconds
  };

  // Ids start with `prefix` (the relay's shard and "-") when there is one.
  UploadStore(std::string dir, std::uint64_t capacity, std::string prefix = {});

  bool enabled() const { return !m_dir.empty(); }
  // Loads the entries of an earlier run and removes partial files.
  void load(std::int64_t now);

  // A fresh id and the partial file to write its body to; nothing when the
  // store is full for a body of `expected` bytes.
  std::optional<std::string> reserve(std::uint64_t expected);
  std::string partialPath(const std::string& id) const;
  std::string blobPath(const std::string& id) const;
  // Makes the partial file the upload; false (and the file removed) when the
  // store is full now.
  bool commit(const std::string& id, Entry entry, std::uint64_t expected);
  void abandon(const std::string& id, std::uint64_t expected);

  std::optional<Entry> find(const std::string& id, std::int64_t now);
  void purgeExpired(std::int64_t now);

  static bool validId(const std::string& id);

 private:
  void removeFiles(const std::string& id) const;

  const std::string m_dir;
  const std::uint64_t m_capacity;
  const std::string m_prefix;
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_entries;
  std::uint64_t m_used = 0;      // committed bytes
  std::uint64_t m_reserved = 0;  // bytes promised to running uploads
};

// Field checks shared with the upload route.
bool isBase64Url(const std::string& s, std::size_t maxLen);
bool isMimeType(const std::string& s);
std::string randomBase64Url(std::size_t bytes);
std::string base64Url(const unsigned char* data, std::size_t len);
std::string jsonString(const std::string& s);

}  // namespace relay
