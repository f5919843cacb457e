// Tests of the boundary-scan source reader of the devicedb stand-in
// (devicedb_pins.h): accepted layout, refused sources and the objects made
// from it; and of the device manager's nesting of current devices.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "devicedb/devicedb_pins.h"
#include "devicemgr/devicemgr.h"

namespace devicedb_pins_test {

namespace {

const char* const GOOD = R"({"description": "x",
  "dies": [{"die": 7, "basic_info": true, "pad_info": {"ints": {"5": 3}},
            "pads": [{"id": 1, "ints": {"3": 2}, "bools": {"66": true}}, {"id": 2}],
            "packages": [{"package": 3, "pins": [{"name": "A", "pads": [1]}, {"pads": [1, 2]}]}]}],
  "control_files": [{"device": "dev", "mask": 2, "cells": [{"pin": "X", "editable": true}]}],
  "uncreatable_parts": ["p1"]})";

TEST(DevicedbPins, GoodSourceAndTheObjectsMadeFromIt) {
    const DEVICEDB_PINS pins = devicedb_parse_pins(GOOD);
    ASSERT_EQ(pins.dies.count(7), 1u);
    const DEVICEDB_PINS_DIE& die = pins.dies.at(7);
    EXPECT_TRUE(die.basic_info);
    EXPECT_EQ(die.pad_info.get_int_data(5), 3);
    const DEV_PAD* pad = die.pad_info.get_pad(1);
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->is_valid_int_enum(3));
    EXPECT_EQ(pad->get_int_data(3), 2);
    EXPECT_TRUE(pad->is_valid_bool_enum(66) && pad->get_bool_data(66));
    EXPECT_FALSE(die.pad_info.get_pad(2)->is_valid_int_enum(3));
    EXPECT_EQ(die.pad_info.get_pad(9), nullptr);
    EXPECT_EQ(pins.control_files.at("DEV").mask, 2);
    EXPECT_EQ(pins.uncreatable_parts, std::vector<std::string>{"P1"});

    // Pins past the list, and past the pin count, have no pads and no name.
    const DEV_PKG_INFO pkg(DEV_PKG_ENUM(3), 3, die.packages[0].pins);
    EXPECT_STREQ(pkg.get_pin_string_data(0, 0), "A");
    EXPECT_EQ(pkg.get_pin_string_data(0, 1), nullptr);
    EXPECT_EQ(pkg.get_pin_string_data(1, 0), nullptr);
    EXPECT_EQ(pkg.get_list_of_pad_ids(1), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(pkg.get_list_of_pad_ids(2).empty());
    const DEV_PKG_INFO short_pkg(DEV_PKG_ENUM(3), 1, die.packages[0].pins);
    EXPECT_TRUE(short_pkg.get_list_of_pad_ids(1).empty());
}

TEST(DevicedbPins, RefusedSourcesNameThePlace) {
    struct CASE {
        const char* text;
        const char* place;
    };
    for (const CASE& c : {
             CASE{"[]", "(top level)"},
             CASE{R"({"dies": [{"die": 1, "colour": 2}]})", "dies[0]"},
             CASE{R"({"dies": [{"basic_info": true}]})", "dies[0]"},
             CASE{R"({"dies": [{"die": 1}, {"die": 1}]})", "dies[1].die"},
             CASE{R"({"dies": [{"die": 1, "pads": [{"id": 1}, {"id": 1}]}]})", "dies[0].pads[1].id"},
             CASE{R"({"dies": [{"die": 1, "pad_info": {"ints": {"x": 1}}}]})", "dies[0].pad_info.ints"},
             CASE{R"({"dies": [{"die": 1, "pad_info": {"ints": {"5": 1.5}}}]})", "dies[0].pad_info.ints.5"},
             CASE{R"({"dies": [{"die": 1, "packages": [{"package": 21}]}]})", "dies[0].packages[0].package"},
             CASE{R"({"dies": [{"die": 1, "packages": [{"package": 2, "pins": [{"pads": ["a"]}]}]}]})",
                  "dies[0].packages[0].pins[0].pads[0]"},
             CASE{R"({"control_files": [{"device": "a", "mask": 256}]})", "control_files[0].mask"},
             CASE{R"({"control_files": [{"device": "a"}, {"device": "A"}]})", "control_files[1].device"},
             CASE{R"({"control_files": [{"device": "a", "cells": [{"editable": true}]}]})",
                  "control_files[0].cells[0]"},
             CASE{"{", "(top level)"},
         }) {
        try {
            devicedb_parse_pins(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.place) + ":", 0), 0u) << e.what();
        }
    }
}

TEST(DeviceManager, DevicesNestAndRefusedPartsChangeNothing) {
    DMGR_UTILITY::test_reset();
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), nullptr);
    DMGR_UTILITY::destroy_device();  // nothing to destroy
    EXPECT_FALSE(DMGR_UTILITY::create_device(DEV_PART_GENERIC));
    EXPECT_EQ(DMGR_UTILITY::test_counts().create_failed, 1u);
    DMGR_UTILITY::test_push_device(devicedb_make_device(DEV_DEVICE_ENUM(1), DEV_PKG_ENUM(3), 4));
    const DEV_DEVICE* first = DMGR_UTILITY::get_current_device();
    DMGR_UTILITY::test_push_device(devicedb_make_device(DEV_DEVICE_ENUM(2), DEV_PKG_ENUM(3), 4));
    EXPECT_EQ(DMGR_UTILITY::get_current_device()->get_basic_info()->get_device_enum(), 2);
    DMGR_UTILITY::destroy_device();
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), first);
    EXPECT_EQ(DMGR_UTILITY::test_counts().destroyed, 1u);
    DMGR_UTILITY::test_reset();
    EXPECT_EQ(DMGR_UTILITY::test_live_devices(), 0u);
}

}  // namespace

}  // namespace devicedb_pins_test
