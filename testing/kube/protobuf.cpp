/*
 * Turns a Kubernetes protobuf request body into the JSON object that the same Secret or ConfigMap
 * would have as JSON. Reader walks the wire format one field at a time, and each nested message
 * gets a Reader of its own over a slice of the same bytes. The outer envelope is read first,
 * because the kind found there decides what the field numbers of the inner message mean. Other
 * kinds and a body without the magic prefix give nullopt.
 */
#include "testing/kube/protobuf.h"

#include <cstdint>
#include <string>

#include "lib/base/encoding.h"

namespace tq::testing::kube {
namespace {

using json::Value;

// One field of a message.
struct Field {
  int number = 0;
  int wire = 0;
  uint64_t varint = 0;
  // Set for wire type 2 only. It points into the body being decoded, so copy it into a string to
  // keep it longer.
  std::string_view bytes;
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool Next(Field* f) {
    if (pos_ >= data_.size()) return false;
    uint64_t key;
    if (!Varint(&key)) return Fail();
    // The low three bits are the wire type, the rest the field number: key 0x12 (18) is field 2,
    // wire type 2.
    f->number = static_cast<int>(key >> 3);
    f->wire = static_cast<int>(key & 7);
    switch (f->wire) {
      case 0:
        return Varint(&f->varint) || Fail();
      case 1:
        if (data_.size() - pos_ < 8) return Fail();
        pos_ += 8;
        return true;
      case 2: {
        uint64_t n;
        // Compared with the bytes left, not as pos_ + n, which could wrap around for a huge n.
        if (!Varint(&n) || n > data_.size() - pos_) return Fail();
        f->bytes = data_.substr(pos_, n);
        pos_ += n;
        return true;
      }
      case 5:
        if (data_.size() - pos_ < 4) return Fail();
        pos_ += 4;
        return true;
      default:
        return Fail();
    }
  }
  bool ok() const { return ok_; }

 private:
  // Seven bits per byte, lowest group first, until a byte without the high bit: AC 02 gives 44 +
  // (2 << 7) = 300. False when the data ends early or ten bytes pass without a last one.
  bool Varint(uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64 && pos_ < data_.size(); shift += 7) {
      uint8_t b = static_cast<uint8_t>(data_[pos_++]);
      *v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  // Jumping to the end makes every later Next() return false too, so loops stop; ok() then tells
  // an error from a normal end.
  bool Fail() {
    ok_ = false;
    pos_ = data_.size();
    return false;
  }
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A map entry: key 1, value 2.
std::pair<std::string, std::string> Entry(std::string_view msg) {
  Reader r(msg);
  Field f;
  std::pair<std::string, std::string> kv;
  while (r.Next(&f)) {
    if (f.number == 1) kv.first = f.bytes;
    if (f.number == 2) kv.second = f.bytes;
  }
  return kv;
}

Value Meta(std::string_view msg) {
  Value m = Value::object();
  Reader r(msg);
  Field f;
  while (r.Next(&f)) {
    switch (f.number) {
      case 1:
        m["name"] = std::string(f.bytes);
        break;
      case 2:
        m["generateName"] = std::string(f.bytes);
        break;
      case 3:
        m["namespace"] = std::string(f.bytes);
        break;
      case 6:
        m["resourceVersion"] = std::string(f.bytes);
        break;
      case 11: {
        auto [k, v] = Entry(f.bytes);
        m["labels"][k] = v;
        break;
      }
      case 12: {
        auto [k, v] = Entry(f.bytes);
        m["annotations"][k] = v;
        break;
      }
      case 14:
        m["finalizers"].push_back(std::string(f.bytes));
        break;
      default:
        break;
    }
  }
  return m;
}

}  // namespace

std::optional<json::Value> DecodeProtobufObject(std::string_view body) {
  // The explicit length keeps the trailing NUL, at which a plain literal would be cut to three
  // characters.
  if (body.size() < 4 || body.substr(0, 4) != std::string_view("k8s\0", 4)) return std::nullopt;
  Reader unknown(body.substr(4));
  Field f;
  std::string api_version, kind;
  std::string_view raw;
  while (unknown.Next(&f)) {
    if (f.number == 1) {
      Reader tm(f.bytes);
      Field t;
      while (tm.Next(&t)) {
        if (t.number == 1) api_version = t.bytes;
        if (t.number == 2) kind = t.bytes;
      }
    } else if (f.number == 2) {
      raw = f.bytes;
    }
  }
  if (!unknown.ok() || (kind != "Secret" && kind != "ConfigMap")) return std::nullopt;
  Value obj = Value::object();
  obj["apiVersion"] = api_version;
  obj["kind"] = kind;
  obj["metadata"] = Value::object();
  Reader r(raw);
  while (r.Next(&f)) {
    if (f.number == 1) {
      obj["metadata"] = Meta(f.bytes);
    } else if (kind == "Secret") {
      if (f.number == 2) {
        auto [k, v] = Entry(f.bytes);
        // Protobuf carries raw bytes here, while JSON holds them as base64; stringData below is
        // text and stays as it is.
        obj["data"][k] = encoding::Base64Encode(v);
      } else if (f.number == 3) {
        obj["type"] = std::string(f.bytes);
      } else if (f.number == 4) {
        auto [k, v] = Entry(f.bytes);
        obj["stringData"][k] = v;
      }
    } else if (f.number == 2) {
      auto [k, v] = Entry(f.bytes);
      obj["data"][k] = v;
    } else if (f.number == 3) {
      auto [k, v] = Entry(f.bytes);
      obj["binaryData"][k] = encoding::Base64Encode(v);
    }
  }
  if (!r.ok()) return std::nullopt;
  return obj;
}

}  // namespace tq::testing::kube
