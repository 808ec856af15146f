#pragma once

#include <QString>

#include <vector>

namespace flicklet {

// A growable vector of pointers into a line that tokenizeLine split in place.
// Starts with 10 slots and grows by 10; the tokens are not owned.
class ArgVector final {
 public:
  static constexpr int kInitialSlots = 10;
  static constexpr int kGrowBy = 10;

  ArgVector() : m_slots(kInitialSlots, nullptr) {}

  int capacity() const { return static_cast<int>(m_slots.size()); }
  char** slotArray() { return m_slots.data(); }

 private:
  friend int tokenizeLine(ArgVector* vector, char* line, char*** out);
  std::vector<char*> m_slots;
};

// Splits a NUL-terminated line in place at blanks, tabs, CR and LF (every
// other byte belongs to a token). Uses the given vector, or one per thread
// when none is given; the slot after the last token is null. Returns the
// number of tokens; the slots stay valid until the vector's next use.
int tokenizeLine(ArgVector* vector, char* line, char*** out);

// The message and key line of a "host key not yet known" notice.
struct UnknownHostInfo {
  QString msg;
  QString key;
};

inline constexpr char kUnknownHostKeyFallback[] = "Unable to get host key. Something is odd.";

// Splits the joined notice into its message (the lines before the key line,
// up to the question) and the key fingerprint line the tool printed. Lines
// are compared after their leading CR and blanks are dropped, so host names
// and key types never cut the text.
UnknownHostInfo unknownHostInfoFromString(const QString& notice);

}  // namespace flicklet
