#include "share/delivery/JpegConverter.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace vorn {
namespace {

ImageValue gradient(int width, int height, int stride)
{
    ImageValue image {width, height, stride, std::vector<std::uint8_t>(static_cast<std::size_t>(stride * height))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto* pixel = &image.rgba[static_cast<std::size_t>(y * stride + x * 4)];
            pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
            pixel[2] = 128;
            pixel[3] = 255;
        }
    }
    return image;
}

// The first entry of the first quantisation table: the IJG tables scaled for quality q
// put (16 * (200 - 2q) + 50) / 100 there, 6 for quality 80.
int firstLuminanceQuantiser(const std::string& jpeg)
{
    for (std::size_t at = 2; at + 5 < jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF)
            return -1;
        auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        auto length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xDB)
            return static_cast<unsigned char>(jpeg[at + 5]);
        at += 2 + static_cast<std::size_t>(length);
    }
    return -1;
}

TEST(JpegConverterTest, AnImageBecomesAJpegAtQualityEighty)
{
    auto image = gradient(37, 21, 37 * 4 + 12);  // rows padded, as clipboards hand them over
    auto jpeg = jpegFromPixels(image);
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 4u);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");
    EXPECT_EQ(firstLuminanceQuantiser(*jpeg), 6);

    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    ASSERT_EQ(tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), &width, &height,
                                  &subsampling, &colorspace),
              0);
    std::vector<unsigned char> decoded(static_cast<std::size_t>(width * height * 4));
    ASSERT_EQ(tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), decoded.data(), width, 0,
                            height, TJPF_RGBA, 0),
              0);
    tjDestroy(decoder);
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 21);
    // Lossy, but the picture is still the picture: compare one pixel in the middle.
    const auto* original = &image.rgba[static_cast<std::size_t>(10 * image.stride + 18 * 4)];
    const auto* result = &decoded[static_cast<std::size_t>((10 * width + 18) * 4)];
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(result[channel], original[channel], 12) << "channel " << channel;
}

TEST(JpegConverterTest, AnythingButAUsablePictureGivesNothing)
{
    const ImageValue notImages[] = {
        ImageValue {}, ImageValue {2, 2, 8, std::vector<std::uint8_t>(8)},  // fewer pixels than it claims
        ImageValue {2, 2, 4, std::vector<std::uint8_t>(16)},  // stride shorter than a row
    };
    for (const auto& image : notImages)
        EXPECT_FALSE(jpegFromPixels(image)) << "image #" << (&image - notImages);
    // Bytes that start like a JPEG but hold no picture.
    EXPECT_FALSE(jpegFromImageFileBytes(std::string("\xFF\xD8\xFF\xE0", 4)));
    EXPECT_FALSE(jpegFromImageFileBytes("a picture of a cat"));
}

}  // namespace
}  // namespace vorn
