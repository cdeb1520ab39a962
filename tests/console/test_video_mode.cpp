// The console finds its video buffer from the video mode on first use and
// keeps it; the probe asks the BIOS every time. (Its own program, so the
// buffer is not yet found when the test starts.)
#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/machine_test.h"

namespace {

TEST(VideoBuffer, MonochromeModeIsFoundOnFirstPrintAndKept) {
    test_set_video_mode(7);
    screen_printf("mono");
    EXPECT_EQ(screen_video_buffer().data(), video_memory(kMonochromeSegment).data());
    EXPECT_EQ(video_memory(kMonochromeSegment)[0].character, 'm');
    EXPECT_EQ(video_memory(kColourSegment)[0].character, ' ');
    EXPECT_EQ(screen_probe_video_buffer().data(), video_memory(kMonochromeSegment).data());
    // A later mode change moves the probe, not the prints.
    test_set_video_mode(3);
    EXPECT_EQ(screen_probe_video_buffer().data(), video_memory(kColourSegment).data());
    screen_printf("!");
    EXPECT_EQ(video_memory(kMonochromeSegment)[4].character, '!');
    EXPECT_EQ(video_memory(kColourSegment)[4].character, ' ');
}

} // namespace
