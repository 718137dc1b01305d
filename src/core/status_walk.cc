#include "core/status_walk.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/bounded_text.h"
#include "core/failure.h"
#include "core/snapshot_members.h"
#include "core/unit_text.h"

namespace rigtap::core {
namespace {

using monitor::SensorReading;
using Json = nlohmann::json;

// A device's document while it is walked: an object from the start, and null
// in the text while it has no members, as a device without readings is.
// Its members are numbers and strings, whose destruction only frees; but
// nlohmann's destructor of an object with members allocates (it first moves
// them to a vector of its own), and an allocation that fails there, while an
// exception unwinds, ends the process. So the members go first, by hand.
// (Made an object only when its first member is written, a document that
// fails to allocate that object is left an object without one, which its
// destructor does not survive either.)
class DeviceDocument {
 public:
  DeviceDocument() = default;
  DeviceDocument(const DeviceDocument&) = delete;
  DeviceDocument& operator=(const DeviceDocument&) = delete;
  ~DeviceDocument() { json_.get_ref<Json::object_t&>().clear(); }

  Json& json() { return json_; }

 private:
  Json json_ = Json::object();
};

// Names as the library wrote them: the serializer rejects one that is not
// UTF-8.
struct NamesAsWritten {
  void Device(std::string&) const {}
  void Member(const std::string&, std::string&) const {}
};

// Names with their bad bytes replaced, each one that had some noted. A
// device that a later one of the same name replaces takes its notes along.
class RepairedNames {
 public:
  // The notes of the devices the text holds, in its order.
  void MoveTo(std::vector<RepairedName>& repaired) {
    for (auto& [device, names] : by_device_) {
      for (RepairedName& name : names) repaired.push_back(std::move(name));
    }
  }

  void Device(std::string& name) {
    std::vector<RepairedName> own;
    if (!IsUtf8(name)) {
      std::string shown = WithReplacementCharacters(name);
      own.push_back({shown, "", std::move(name)});
      name = std::move(shown);
    }
    by_device_[name] = std::move(own);
  }

  void Member(const std::string& device, std::string& key) {
    if (IsUtf8(key)) return;
    std::string shown = WithReplacementCharacters(key);
    // A key met again (in another slot) is noted once; the device's own
    // note, whose reading is empty, is no key's.
    std::vector<RepairedName>& names = by_device_[device];
    const bool noted = std::any_of(
        names.begin(), names.end(), [&key](const RepairedName& name) {
          return !name.reading.empty() && name.bytes == key;
        });
    if (!noted) names.push_back({device, shown, std::move(key)});
    key = std::move(shown);
  }

 private:
  std::map<std::string, std::vector<RepairedName>> by_device_;
};

template <typename Names>
void WalkDevice(const DeviceReader& library, int32_t device_index,
                const std::string& name, SensorReading& reading, Json& device,
                Names& names) {
  ForEachMember(
      library, device_index, reading,
      [&](std::string&& key, MemberValue value, const SensorReading& member) {
        names.Member(name, key);
        if (value == MemberValue::kState) {
          device[std::move(key)] = member.value != 0.0 ? "Yes" : "No";
        } else {
          device[std::move(key)] = member.value;
        }
      });
}

// One member of the root, serialized as soon as its device is walked, so
// that the text's length is known all along and no document of the whole
// machine is kept.
struct DeviceText {
  std::string key;    // the name as a JSON string
  std::string value;  // the device's object, or null
  // A name or label that is not UTF-8. Raised only when the text is put
  // together, in the order in which serializing the whole document would
  // meet it; a later device of the same name still replaces it.
  std::exception_ptr not_utf8;

  size_t Bytes() const { return key.size() + 1 + value.size(); }
};

DeviceText Serialize(std::string_view name, Json& device) {
  DeviceText text;
  try {
    text.key = Json(std::string(name)).dump();
    text.value = device.empty() ? "null" : device.dump();
  } catch (const Json::type_error&) {
    text.key.clear();
    text.value.clear();
    text.not_utf8 = std::current_exception();
  }
  return text;
}

// The root's members in the order of its keys: bytes compared unsigned, as
// the document's own map orders them.
class RootText {
 public:
  void Set(std::string name, DeviceText text) {
    auto [member, added] = members_.try_emplace(std::move(name));
    if (!added) member_bytes_ -= member->second.Bytes();
    member_bytes_ += text.Bytes();
    member->second = std::move(text);
  }

  // The length of the text as it stands.
  size_t Bytes() const {
    return members_.empty() ? 4 : member_bytes_ + members_.size() + 1;
  }

  // Replaces text with the root's, freeing each member as soon as it is
  // copied. A buffer that is reused keeps its capacity, so the text neither
  // grows by copying nor lands in fresh pages.
  void Take(std::string& text) {
    text.clear();
    if (members_.empty()) {
      text = "null";
      return;
    }
    text.reserve(Bytes());
    text += '{';
    for (auto member = members_.begin(); member != members_.end();
         member = members_.erase(member)) {
      const DeviceText& device = member->second;
      if (device.not_utf8) std::rethrow_exception(device.not_utf8);
      if (text.size() > 1) text += ',';
      text.append(device.key).append(1, ':').append(device.value);
    }
    text += '}';
  }

 private:
  std::map<std::string, DeviceText> members_;
  size_t member_bytes_ = 0;
};

}  // namespace

std::string TextTooLongMessage(size_t text_bytes) {
  return "a text of " + std::to_string(text_bytes) +
         " bytes is too long for a JavaScript string";
}

namespace {

template <typename Names>
void WriteStatusTextWith(const DeviceReader& library, std::string& text,
                         const WalkLimits& limits, Names& names) {
  RootText root;
  SensorReading reading;
  ForEachDevice(
      library, limits, [&](int32_t device_index, std::string_view written) {
        DeviceDocument device;
        std::string device_name(written);
        names.Device(device_name);
        WalkDevice(library, device_index, device_name, reading, device.json(),
                   names);
        DeviceText serialized = Serialize(device_name, device.json());
        root.Set(std::move(device_name), std::move(serialized));
        // The snapshot of the devices walked so far is already
        // longer than the caller can take; only later devices of
        // the same names could shorten it.
        if (root.Bytes() > limits.max_text_bytes) {
          throw Failure(kTextTooLong, TextTooLongMessage(root.Bytes()));
        }
      });
  root.Take(text);
}

}  // namespace

void WriteStatusText(const DeviceReader& library, std::string& text,
                     const WalkLimits& limits) {
  NamesAsWritten names;
  WriteStatusTextWith(library, text, limits, names);
}

void WriteLenientStatusText(const DeviceReader& library, std::string& text,
                            std::vector<RepairedName>& repaired,
                            const WalkLimits& limits) {
  RepairedNames names;
  WriteStatusTextWith(library, text, limits, names);
  names.MoveTo(repaired);
}

std::string BuildStatusText(const DeviceReader& library,
                            const WalkLimits& limits) {
  std::string text;
  WriteStatusText(library, text, limits);
  return text;
}

}  // namespace rigtap::core
