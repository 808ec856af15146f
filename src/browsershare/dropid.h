#pragma once

#include <QString>

namespace flicklet {

// The 32 symbols of drop ids: capital letters without I and O, then 2 to 9.
inline constexpr char kDropIDAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// `length` symbols drawn uniformly from the alphabet with OpenSSL's
// cryptographically secure generator (256 is a multiple of 32: no bias).
QString randomDropID(int length);

}  // namespace flicklet
