/*
 * Pins down three string helpers by calling them with fixed inputs and comparing the results: a
 * literal substring search, a prefix test and a comma join. The substring cases sit in a table
 * that one loop runs through, while the other two tests state each case directly. The tests share
 * no state, so they can run in any order.
 */
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <gtest/gtest.h>

#include "engine/protocol/stringadditions.h"

namespace flicklet {
namespace {

struct ContainsCase {
  const char* label;
  QString haystack;
  QString needle;
  bool caseInsensitive;
  bool expected;
};

TEST(StringAdditionsTest, ContainsStringIsLiteralAndNeverFindsAnEmptyNeedle) {
  // One spelling uses a single code unit for the accented letter, the other an e and a combining
  // accent, so they are 4 and 5 units long. They would match only after normalisation, which the
  // table rules out.
  const QString precomposed = QStringLiteral("caf\u00e9");
  const QString decomposed = QStringLiteral("cafe\u0301");
  const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80z");  // U+1F600 between a and z
  const ContainsCase cases[] = {
      {"other case", QStringLiteral("Hello"), QStringLiteral("hello"), false, false},
      {"inner part", QStringLiteral("Hello"), QStringLiteral("ell"), false, true},
      {"whole text", QStringLiteral("Hello"), QStringLiteral("Hello"), false, true},
      {"empty needle", QStringLiteral("Hello"), QStringLiteral(""), false, false},
      {"null needle", QStringLiteral("Hello"), QString(), false, false},
      {"null needle, insensitive", QStringLiteral("Hello"), QString(), true, false},
      {"empty haystack", QString(), QStringLiteral("a"), false, false},
      {"longer needle", QStringLiteral("He"), QStringLiteral("Hello"), false, false},
      {"insensitive finds other case", QStringLiteral("Hello"), QStringLiteral("hello"), true,
       true},
      {"insensitive still literal otherwise", QStringLiteral("Hello"), QStringLiteral("help"), true,
       false},
      {"composed forms differ", precomposed, decomposed, false, false},
      {"composed forms differ, insensitive", decomposed, precomposed, true, false},
      {"code units: half of a surrogate pair", emoji, emoji.mid(1, 1), false, true},
  };
  for (const ContainsCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(containsString(c.haystack, c.needle, c.caseInsensitive), c.expected);
    // Rows with false run again without the third argument, which holds its default to the
    // case-sensitive answers.
    if (!c.caseInsensitive) {
      EXPECT_EQ(containsString(c.haystack, c.needle), c.expected);
    }
  }
}

TEST(StringAdditionsTest, BeginsWithStringIgnoresCaseAndRejectsEmpty) {
  EXPECT_TRUE(beginsWithString(QStringLiteral("Hello"), QStringLiteral("hel")));
  // A needle as long as the text still counts as a prefix.
  EXPECT_TRUE(beginsWithString(QStringLiteral("Hello"), QStringLiteral("HELLO")));
  EXPECT_FALSE(beginsWithString(QStringLiteral("Hello"), QStringLiteral("llo")));
  EXPECT_FALSE(beginsWithString(QStringLiteral("Hello"), QStringLiteral("")));
  EXPECT_FALSE(beginsWithString(QStringLiteral("Hello"), QString()));
  EXPECT_FALSE(beginsWithString(QString(), QStringLiteral("a")));
}

TEST(StringAdditionsTest, ToCommaStringJoinsDescriptionsInOrder) {
  EXPECT_EQ(toCommaString(QStringList()), QString());
  EXPECT_EQ(toCommaString(QStringList{QStringLiteral("a")}), QStringLiteral("a"));
  // Entries are not sorted, and a null one still gets its separator, hence the trailing comma and
  // space.
  EXPECT_EQ(toCommaString(QStringList{QStringLiteral("b"), QStringLiteral("a"), QString()}),
            QStringLiteral("b, a, "));
  EXPECT_EQ(toCommaString(QVariantList()), QString());
  // A nested list is joined in the same way, but inside parentheses.
  const QVariantList mixed{1, QStringLiteral("x"), 2.5, true,
                           QVariantList{QStringLiteral("a"), QStringLiteral("b")}};
  EXPECT_EQ(toCommaString(mixed), QStringLiteral("1, x, 2.5, true, (a, b)"));
}

}  // namespace
}  // namespace flicklet
