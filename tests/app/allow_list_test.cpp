#include "app/allow_list.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantaglide::app {
namespace {

using testing::TempFolder;

TEST(AllowList, ReadsFieldsAndRewritesSorted) {
  TempFolder dir;
  testing::write_file(dir / "cars.txt",
                      "car3\n"
                      "\n"
                      "car1 input extra\n"
                      "car2 extra input\n"
                      "\tcar4\tinput\r\n"
                      "car3 input\n"
                      "   \n"
                      "car5 INPUT\n");
  auto list = AllowList::load(dir / "cars.txt");
  ASSERT_TRUE(list);
  struct Case {
    std::string_view car;
    bool listed, input;
  };
  for (auto c : {Case{"car1", true, true}, Case{"car2", true, false}, Case{"car3", true, true},
                 Case{"car4", true, true}, Case{"car5", true, false}, Case{"car6", false, false}}) {
    EXPECT_EQ(list->contains(c.car), c.listed) << c.car;
    EXPECT_EQ(list->input_allowed(c.car, false), c.input) << c.car;
    EXPECT_EQ(list->input_allowed(c.car, true), c.listed) << c.car;
  }
  list->save();
  EXPECT_EQ(testing::read_file(dir / "cars.txt"),
            "car1 input\ncar2\ncar3 input\ncar4 input\ncar5\n");
}

TEST(AllowList, MissingFileStartsEmptyAndIsWrittenOnFirstPairing) {
  TempFolder dir;
  auto path = dir / "new" / "cars.txt";
  auto list = AllowList::load(path);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->cars().empty());
  EXPECT_FALSE(std::filesystem::exists(path));

  list->grant_input("stranger");  // not listed: nothing changes, nothing is written
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(list->input_allowed("stranger", true));

  list->add("b-car");
  list->add("a-car");
  list->grant_input("a-car");
  list->add("a-car");  // already listed: unchanged, saved again
  EXPECT_EQ(testing::read_file(path), "a-car input\nb-car\n");
  EXPECT_EQ(AllowList::load(path)->cars().size(), 2u);
}

TEST(AllowList, SortsByByteValue) {
  TempFolder dir;
  auto list = AllowList::load(dir / "cars.txt").value();
  for (auto car : {"b", "B", "\xc3\xa9", "a", "_"}) list.add(car);
  EXPECT_EQ(testing::read_file(dir / "cars.txt"), "B\n_\na\nb\n\xc3\xa9\n");
}

TEST(AllowList, UnreadableFileIsAnError) {
  TempFolder dir;
  testing::write_file(dir / "cars.txt", "car\xff\n");
  EXPECT_FALSE(AllowList::load(dir / "cars.txt"));
}

TEST(AllowList, FailedSaveKeepsTheListInMemory) {
  TempFolder dir;
  auto list = AllowList::load(dir / "data" / "cars.txt").value();
  testing::write_file(dir / "data", "");  // a file where the folder should be
  list.add("car1");
  EXPECT_TRUE(list.contains("car1"));
  EXPECT_TRUE(list.input_allowed("car1", true));
}

TEST(SharedAllowList, InputFollowsTheTouchPermission) {
  TempFolder dir;
  auto list = AllowList::load(dir / "cars.txt").value();
  list.add("paired");
  list.add("granted");
  list.grant_input("granted");
  settings::Settings settings;
  SharedAllowList shared(std::move(list), settings);
  EXPECT_FALSE(shared.input_allowed("paired"));
  EXPECT_TRUE(shared.input_allowed("granted"));
  settings.set_touch_allowed(true);
  EXPECT_TRUE(shared.input_allowed("paired"));
  EXPECT_FALSE(shared.input_allowed("unpaired"));
  shared.with([](AllowList& l) { l.add("later"); });
  EXPECT_TRUE(shared.contains("later"));
}

}  // namespace
}  // namespace vantaglide::app
