// The Zip64 extra field, read as unzip reads it: the walk of a header's extra fields ends before
// a field that runs past their end, which is not read, and a whole Zip64 field continues the
// marked values that it holds. A marked value left to a field that does not hold it is a fault
// that says why.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "central_directory.h"
#include "extra_field_bytes.h"

namespace vk::detail {
namespace {

constexpr std::uint64_t kMarker = 0xFFFFFFFF;
// The values that the Zip64 field holds, and those that the 32-bit fields hold where unmarked.
constexpr std::uint64_t kSize = 0x1'2345'6789;
constexpr std::uint64_t kCompressed = 0x2'0000'0007;
constexpr std::uint64_t kOffset = 0x3'0000'0011;
constexpr std::array<std::uint64_t, 3> kPlain = {11, 22, 33};

std::string zip64(const std::string& data, std::optional<std::uint16_t> declared = {}) {
    return extra_field(0x0001, data, declared);
}

std::string fault(const char* value, const std::string& cause) {
    return std::string("marks its ") + value + " as continued in a Zip64 extra field, and " + cause +
           ": readers of the archive take 4294967295 for it or refuse the entry";
}

TEST(Zip64Field, ContinuesTheMarkedValuesAsUnzipReadsThem) {
    struct Case {
        const char* label;
        std::string extra;
        std::array<bool, 3> marked;  // size, compressed size, local header offset
        std::array<std::uint64_t, 3> read;
        std::string fault;
    };
    const std::string timestamps = extra_field(0x5455, std::string("\x03\x00\x00\x00\x00", 5));
    const std::string all_three = le(kSize, 8) + le(kCompressed, 8) + le(kOffset, 8);
    const Case cases[] = {
        {"AllThree", zip64(all_three), {true, true, true}, {kSize, kCompressed, kOffset}, ""},
        // Each marked value takes the next 8 bytes, whichever the values before it are.
        {"OffsetAlone", zip64(le(kOffset, 8)), {false, false, true}, {11, 22, kOffset}, ""},
        {"SizeAndOffset", zip64(le(kSize, 8) + le(kOffset, 8)), {true, false, true}, {kSize, 22, kOffset}, ""},
        {"BehindOtherFields",
         timestamps + extra_field(0x7875, "") + zip64(le(kSize, 8)),
         {true, false, false},
         {kSize, 22, 33},
         ""},
        // The disk number that may follow is not read.
        {"WithTheDiskNumber", zip64(all_three + le(0, 4)), {true, true, true}, {kSize, kCompressed, kOffset}, ""},
        // Fewer than 4 bytes at the end hold no field; a field after the Zip64 field that runs past
        // the end leaves what stands before it read.
        {"TrailingBytes",
         zip64(le(kSize, 8)) + std::string("\x01\x00\x00", 3),
         {true, false, false},
         {kSize, 22, 33},
         ""},
        {"BeforeAFieldThatRunsPast",
         zip64(le(kSize, 8)) + extra_field(0x5455, "\x03", 9),
         {true, false, false},
         {kSize, 22, 33},
         ""},
        // A Zip64 field that runs past the end is not read, whatever it holds.
        {"RunsPastTheEnd",
         zip64(le(kSize, 8), 16),
         {true, false, false},
         {kMarker, 22, 33},
         fault("size",
               "its extra fields end in a field of kind 0x0001 (Zip64) that declares 16 bytes where they "
               "hold 8 more")},
        {"RunsPastTheEndHoldingEveryValue",
         zip64(all_three, 28),
         {true, true, true},
         {kMarker, kMarker, kMarker},
         fault("size",
               "its extra fields end in a field of kind 0x0001 (Zip64) that declares 28 bytes where they "
               "hold 24 more")},
        {"OffsetInAFieldThatRunsPast",
         zip64(le(kOffset, 8), 12),
         {false, false, true},
         {11, 22, kMarker},
         fault("local header offset",
               "its extra fields end in a field of kind 0x0001 (Zip64) that declares 12 "
               "bytes where they hold 8 more")},
        // Nor is a whole Zip64 field inside a field of another kind that runs past the end.
        {"InsideAFieldThatRunsPast",
         extra_field(0x5455, "\x03", 30) + zip64(le(kSize, 8)),
         {true, false, false},
         {kMarker, 22, 33},
         fault("size",
               "its extra fields end in a field of kind 0x5455 (extended time stamp) that declares 30 "
               "bytes where they hold 13 more")},
        // A whole field shorter than the values marked continues those that it holds.
        {"ShorterThanTheValuesMarked",
         zip64(le(kSize, 8)),
         {true, true, false},
         {kSize, kMarker, 33},
         fault("compressed size", "its Zip64 field ends before it, after 8 bytes")},
        {"Empty",
         zip64(""),
         {true, false, false},
         {kMarker, 22, 33},
         fault("size", "its Zip64 field ends before it, after 0 bytes")},
        {"OddLength",
         zip64(le(kSize, 8) + std::string("\x07\x00\x00", 3)),
         {true, true, true},
         {kSize, kMarker, kMarker},
         fault("compressed size", "its Zip64 field ends before it, after 11 bytes")},
        // Without a Zip64 field and a field that runs past the end, every reader takes the marker
        // for the value.
        {"NoZip64Field", timestamps, {true, false, false}, {kMarker, 22, 33}, ""},
        {"NoExtraFields", "", {false, true, false}, {11, kMarker, 33}, ""},
        // Values that are not marked are the header's, whatever the field holds.
        {"NothingMarked", zip64(all_three, 40), {false, false, false}, kPlain, ""},
    };
    for (const Case& c : cases) {
        std::array<std::uint64_t, 3> values{};
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = c.marked[i] ? kMarker : kPlain[i];
        const std::string why = continue_in_zip64_field(
            reinterpret_cast<const unsigned char*>(c.extra.data()), c.extra.size(),
            {{"size", &values[0]}, {"compressed size", &values[1]}, {"local header offset", &values[2]}});
        EXPECT_EQ(values, c.read) << c.label;
        EXPECT_EQ(why, c.fault) << c.label;
    }
}

}  // namespace
}  // namespace vk::detail
