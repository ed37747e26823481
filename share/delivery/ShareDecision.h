#pragma once

#include "share/core/ShareItem.h"
#include "share/core/ShareOutcome.h"
#include "share/service/Payload.h"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

// How an item goes to the service.
struct ChatDelivery {  // a chat message: a text, or a web link in a sentence
    std::string text;
};
struct ImageDelivery {  // an image upload of JPEG bytes (or of a file over the image limit, which is then refused)
    Payload jpeg;
};
struct RecordingDelivery {  // a meeting recording, under the file's name
    Payload audio;
    std::string filename;
};
struct FileDelivery {  // an attachment, then a chat message that names it
    SharedFile file;
};
struct RefusedDelivery {  // nothing the service could take: the outcome says why
    ShareOutcome outcome;
};
using Delivery = std::variant<ChatDelivery, ImageDelivery, RecordingDelivery, FileDelivery, RefusedDelivery>;

// How `content` is sent, or nothing when it can't be (a picture that can't be encoded):
// - an audio file that opens: a recording; an image file that opens: an image upload, as
//   it is when it is a JPEG or over the image limit, else as the JPEG it converts to, and
//   when it converts to none, as any other file; any other file: an attachment;
// - a web link: the chat message "Take a look at this: " and the address;
// - a text: a chat message, or, empty, "share.nothing_to_share";
// - a picture: an image upload of its JPEG;
// - an item that can't be shared: refused, with its reason.
// Files are opened (and an image file read) here, on the thread that sends them.
std::optional<Delivery> deliveryFor(const ShareContent& content);

}  // namespace vorn
