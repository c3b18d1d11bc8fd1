// Moments written and read as the API's times: the lease's MicroTime.
#include <gtest/gtest.h>

#include "util/utc_time.h"

namespace vrk {
namespace {

using namespace std::chrono;

// A sys_days value is a UTC time_point in whole days, so adding 3s or 123456us below gives a finer
// time_point without a cast.
constexpr sys_days day = year(2027) / January / 3;

TEST(UtcTimeTest, MicroTimeKeepsTheMicroseconds) {
  EXPECT_EQ(utcMicroTime(day + 16h + 55min + 3s + 123456us), "2027-01-03T16:55:03.123456Z");
  EXPECT_EQ(utcMicroTime(day), "2027-01-03T00:00:00.000000Z");
  // The fraction is cut off, not rounded: 3.999999 s is written as 03, where rounding would give
  // 04.
  EXPECT_EQ(utcTime(day + 16h + 55min + 3s + 999999us), "2027-01-03T16:55:03Z");
}

TEST(UtcTimeTest, ReadsWhatTheServersWrite) {
  struct Case {
    std::string_view text;
    std::optional<system_clock::time_point> moment;
  };
  const Case cases[] = {
      {"2027-01-03T16:55:03Z", day + 16h + 55min + 3s},
      {"2027-01-03T16:55:03.123456Z", day + 16h + 55min + 3s + 123456us},
      {"2027-01-03T16:55:03.5Z", day + 16h + 55min + 3s + 500ms},
      {"2027-01-03T16:55:03.123456789Z", day + 16h + 55min + 3s + 123456789ns},
      {"2027-01-03T16:55:03+01:00", std::nullopt},  // only UTC is written by the API
      {"2027-01-03 16:55:03Z", std::nullopt},
      {"2027-02-30T16:55:03Z", std::nullopt},
      {"2027-01-03T24:00:00Z", std::nullopt},
      {"2027-01-03T16:55:03.Z", std::nullopt},
      {"2027-01-03T16:55:03.-1Z", std::nullopt},
      {"", std::nullopt},
  };
  // The text is streamed so that a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(parseUtcTime(c.text), c.moment) << c.text;
}

TEST(UtcTimeTest, MicroTimeReadsBackAsWritten) {
  // Whole microseconds, since utcMicroTime writes six digits and anything finer would be lost on
  // the way back. The small value needs its leading zeros: 42us is written .000042.
  const auto moment = day + 7h + 1min + 59s + 42us;
  EXPECT_EQ(parseUtcTime(utcMicroTime(moment)), moment);
}

}  // namespace
}  // namespace vrk
