// The public event table: ordered, unique names, the two meanings of 1145, and usable from C.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cuif/events.h"

// Defined in event_table_c.c; C linkage leaves parameter types out of the symbol, so a signature
// changed on one side only would still link.
extern "C" int cuifEventsFromC(int32_t code, int32_t value, const char** name);

TEST(EventTable, AscendingCodesUniqueNamesAndDescriptions) {
  size_t count = 0;
  const cuif_event_info* table = cuif_event_table(&count);
  // Stops here on an empty table, which the loop below would pass unchecked.
  ASSERT_GT(count, 0u);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].code);
    if (i > 0) {
      // Equal neighbours pass here; the check further down limits them to one code.
      EXPECT_LE(table[i - 1].code, table[i].code);
    }
    EXPECT_TRUE(names.insert(table[i].name).second) << "name used twice: " << table[i].name;
    EXPECT_NE(std::string(table[i].description), "");
    // Only 1145 has two rows.
    if (i > 0 && table[i - 1].code == table[i].code) {
      EXPECT_EQ(table[i].code, EV_LINK_UP);
    }
  }
}

TEST(EventTable, LookupTellsLinkUpFromInfoByTheValue) {
  EXPECT_STREQ(cuif_event_lookup(EV_LINK_UP, 0)->name, "link_up");
  // INFO fields 1,2,5,17 packed one per byte: 16777216 + 131072 + 1280 + 17.
  EXPECT_STREQ(cuif_event_lookup(EV_INFO, 16909585)->name, "info");
  // A packed field of -1 makes the value negative, which must still select info.
  EXPECT_STREQ(cuif_event_lookup(EV_INFO, -65536)->name, "info");
  EXPECT_STREQ(cuif_event_lookup(EV_LINK_LOST, 0)->name, "link_lost");
  EXPECT_STREQ(cuif_event_lookup(EV_NO_EVENT, 0)->name, "no_event");
  EXPECT_EQ(cuif_event_lookup(0, 0), nullptr);
  EXPECT_EQ(cuif_event_lookup(1000, 0), nullptr);
  EXPECT_EQ(cuif_event_lookup(1146 + 1, 0)->code, EV_ERROR_LOGGED);
}

TEST(EventTable, WorksFromC) {
  const char* name = nullptr;
  EXPECT_EQ(cuifEventsFromC(EV_CONTACT, 0, &name), EV_CONTACT);
  EXPECT_STREQ(name, "contact");
  // Both rows return the same code, so only the name checked next tells them apart.
  EXPECT_EQ(cuifEventsFromC(EV_INFO, 1, &name), EV_INFO);
  EXPECT_STREQ(name, "info");
  EXPECT_EQ(cuifEventsFromC(4, 0, &name), -1);
}
