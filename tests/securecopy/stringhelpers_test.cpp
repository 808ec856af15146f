// The group's string conversions, as tables.
#include <gtest/gtest.h>

#include "securecopy/stringhelpers.h"

namespace flicklet {
namespace {

// Set-id and sticky bits sit in the execute columns of a listing and become the leading octal
// digit: in drwxr-sr-x the group's s counts as execute plus 2000, giving 2755. A capital S means
// the special bit without execute, so -rwSr--r-- is 4644 and not 4744.
TEST(StringHelpers, ModesConvertBothWays) {
  struct Case {
    const char* listing;
    const char* octal;
  };
  const Case listings[] = {
      {"-rwxr-xr-x", "0755"}, {"drwxr-sr-x", "2755"}, {"-rwsr-xr-x", "4755"},
      {"drwxrwxrwt", "1777"}, {"-rw-r--r--", "0644"}, {"-rwSr--r--", "4644"},
  };
  for (const Case& c : listings) {
    EXPECT_EQ(octalRepresentation(c.listing), QString::fromLatin1(c.octal)) << c.listing;
  }
  struct Back {
    const char* octal;
    const char* listing;
  };
  // Here the digits before the last four carry the file type, so 0100755 starts with a dash and
  // 040755 with d. The bare 2755 has no type digits, which is why its listing begins with a blank.
  const Back backs[] = {
      {"0100755", "-rwxr-xr-x"}, {"040755", "drwxr-xr-x"},  {"041777", "drwxrwxrwt"},
      {"0104644", "-rwSr--r--"}, {"0120777", "lrwxrwxrwx"}, {"2755", " rwxr-sr-x"},
  };
  for (const Back& c : backs) {
    EXPECT_EQ(stringRepresentationOfOctalMode(c.octal), QString::fromLatin1(c.listing)) << c.octal;
  }
  // The type codes are given alone, without permission digits; 077 matches no known type and falls
  // back to the dash of a plain file.
  EXPECT_EQ(objectTypeFromOctalRepresentation("04"), QStringLiteral("d"));
  EXPECT_EQ(objectTypeFromOctalRepresentation("016"), QStringLiteral("D"));
  EXPECT_EQ(objectTypeFromOctalRepresentation("077"), QStringLiteral("-"));
}

TEST(StringHelpers, PathsSizesClocksAndOrder) {
  EXPECT_EQ(escapedPathString("a b\"c'd[e\\f"), QStringLiteral("a\\ b\\\"c\\'d\\[e\\\\f"));
  const QString longPath(1000, u' ');
  EXPECT_EQ(escapedPathString(longPath), longPath);  // too long: unchanged

  // The last folder of the base, proj, is looked for in the second path and what follows it is
  // appended to the base. Without a match only the folder name comes back, and an empty path gives
  // no value.
  EXPECT_EQ(pathFromBaseDir("/home/u/proj", "/tmp/x/proj/a/b"), QStringLiteral("/home/u/proj/a/b"));
  EXPECT_EQ(pathFromBaseDir("/home/u/proj", "/tmp/other"), QStringLiteral("proj"));
  EXPECT_EQ(pathFromBaseDir("/home/u/proj", ""), std::nullopt);

  const QString home = QStringLiteral("/home/ann");
  EXPECT_EQ(stringByExpandingTildeInRemotePathWithHomeSetAs("/abs", home), QStringLiteral("/abs"));
  EXPECT_EQ(stringByExpandingTildeInRemotePathWithHomeSetAs("~", home), home);
  EXPECT_EQ(stringByExpandingTildeInRemotePathWithHomeSetAs("~/d/f", home),
            QStringLiteral("/home/ann/d/f"));
  // Another user's home is taken as a sibling of the given one, so ann is swapped for bob under
  // /home. The doubled slash in the next case is part of the expected text.
  EXPECT_EQ(stringByExpandingTildeInRemotePathWithHomeSetAs("~bob", home),
            QStringLiteral("/home/bob"));
  EXPECT_EQ(stringByExpandingTildeInRemotePathWithHomeSetAs("~bob/d", home),
            QStringLiteral("/home/bob//d"));

  EXPECT_EQ(descriptiveSizeString("0"), QStringLiteral("0"));
  EXPECT_EQ(descriptiveSizeString("1023"), QStringLiteral("1023 B  "));
  // 1536 bytes are exactly 1.5 KB and show as 1, one byte more shows as 2. Megabytes keep two
  // decimals: 1572864 / 1048576 = 1.50. The trailing blanks belong to the result.
  EXPECT_EQ(descriptiveSizeString("1536"), QStringLiteral("1 KB  "));
  EXPECT_EQ(descriptiveSizeString("1537"), QStringLiteral("2 KB  "));
  EXPECT_EQ(descriptiveSizeString("1572864"), QStringLiteral("1.50 MB  "));

  EXPECT_EQ(clockStringFromInteger(3725), QStringLiteral("01:02:05"));
  EXPECT_EQ(clockStringFromInteger(0), QStringLiteral("00:00:00"));

  // Runs of digits compare as numbers: 2 sorts before 10 although the character 2 sorts after 1.
  EXPECT_EQ(smartCompare("file2", "file10"), -1);
  EXPECT_EQ(smartCompare("file10", "file2"), 1);
  EXPECT_EQ(smartCompare("a", "a"), 0);
  EXPECT_EQ(smartCompare("a", "ab"), -1);
  EXPECT_EQ(smartCompare("x1y2", "x1y3"), -1);
}

TEST(StringHelpers, EncodingsAndPascalStrings) {
  EXPECT_EQ(stringWithBytesOfUnknownEncoding("gr\xc3\xbc\xc3\x9f"), QStringLiteral("grüß"));
  // The bytes fc and df are not valid UTF-8, so this case needs the single-byte fallback, while
  // the line before it decodes as UTF-8.
  EXPECT_EQ(stringWithBytesOfUnknownEncoding("gr\xfc\xdf"), QStringLiteral("grüß"));
  EXPECT_EQ(stringWithBytesOfUnknownEncoding(""), std::nullopt);
  EXPECT_EQ(stringWithBytesOfUnknownExternalEncoding("\xb9"), QStringLiteral("š"));  // ISO 8859-2
  const auto pascal = pascalString(QStringLiteral("abc"));
  ASSERT_TRUE(pascal.has_value());
  // One length byte plus 255 places for text; the size stays 256 for short strings, and 256
  // characters would not fit the length byte.
  EXPECT_EQ(pascal->size(), 256);
  EXPECT_EQ(pascal->at(0), 3);
  EXPECT_EQ(pascal->mid(1, 3), QByteArray("abc"));
  EXPECT_EQ(pascalString(QString(256, u'a')), std::nullopt);
}

}  // namespace
}  // namespace flicklet
