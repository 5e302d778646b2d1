// The conversion between the widgets' text and 1252 bytes: exact both ways,
// and no 1252 form at all for text that 1252 cannot hold.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "console/QtText.h"

namespace halvenport::test {
namespace {

TEST(QtTextTest, EveryByteStringSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(To1252(ToQString(all)), all);
}

TEST(QtTextTest, TextOutside1252HasNo1252Form) {
  const struct {
    QString text;
    bool holds;
  } cases[] = {
      {QString(), true},
      {QString::fromUtf8("Caf\u00e9 \u20ac \u0178 \u2026"), true},
      {QString::fromUtf8("\u03a9mega"), false},  // Greek
      {QString::fromUtf8("ok \u2713"), false},   // a check mark
      {QString::fromUtf8("\U0001F600"), false},  // outside the BMP: a surrogate pair
      {QString(QChar(0xD800)), false},           // an unpaired surrogate
      {QString::fromUtf8("\u0100"), false},      // just above Latin-1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(To1252(c.text).has_value(), c.holds);
    EXPECT_EQ(Holds1252(c.text), c.holds);
    QString input = c.text;
    int pos = 0;
    EXPECT_EQ(Windows1252Validator().validate(input, pos),
              c.holds ? QValidator::Acceptable : QValidator::Invalid);
  }
}

}  // namespace
}  // namespace halvenport::test
