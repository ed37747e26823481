#pragma once

#include "platform/http/HttpTransfer.h"
#include "platform/i18n/NumberText.h"

#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace vorn {

// The rate of an upload, over its last few seconds rather than the whole of it, whose start
// is a burst into the socket's buffers. A later transfer starts over.
class UploadRate {
public:
    // Takes the next report; the rate in bytes a second, once one can be told.
    std::optional<double> add(const TransferProgress& progress);

private:
    std::deque<std::pair<double, long long>> recent_;
};

// The seconds the rest of the upload takes at `bytesPerSecond`; nothing without a rate.
std::optional<double> secondsLeft(const TransferProgress& progress, std::optional<double> bytesPerSecond);

// Bytes in binary units with one decimal ("512 B", "10.5 MiB").
std::string byteText(long long bytes, const NumberText& numbers);

// "0:07", "12:34", "1:02:03".
std::string durationText(double seconds);

}  // namespace vorn
