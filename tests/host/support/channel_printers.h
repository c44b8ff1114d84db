/*
 * Gives GoogleTest readable text for channel values and method replies through PrintTo overloads,
 * which it finds by argument-dependent lookup, so they must stay in the namespace of the types
 * they print.
 */
#pragma once

#include <ostream>

#include "channel/channel_value.h"
#include "channel/method_reply.h"

// Readable values in test failures. Fixtures hold fake values only, so printing them is safe.
namespace kuvo::channel {

inline void PrintTo(const ChannelValue& value, std::ostream* out) {
  switch (value.kind()) {
    case ChannelValue::Kind::null:
      *out << "null";
      return;
    case ChannelValue::Kind::boolean:
      *out << (*value.asBool() ? "true" : "false");
      return;
    // Both widths are read through asInteger, so the kind is printed to tell an int32 5 from an
    // int64 5.
    case ChannelValue::Kind::int32:
      *out << "int32 " << *value.asInteger();
      return;
    case ChannelValue::Kind::int64:
      *out << "int64 " << *value.asInteger();
      return;
    case ChannelValue::Kind::string:
      *out << '"' << *value.asString() << '"';
      return;
    case ChannelValue::Kind::map: {
      *out << '{';
      // Empty before the first entry only: two entries print as {"a": null, "b": true}, an empty
      // map as {}.
      const char* separator = "";
      for (const ChannelMap::Entry& entry : *value.asMap()) {
        *out << separator << '"' << entry.key << "\": ";
        PrintTo(entry.value, out);
        separator = ", ";
      }
      *out << '}';
      return;
    }
  }
}

inline void PrintTo(const MethodReply& reply, std::ostream* out) {
  switch (reply.kind()) {
    case MethodReply::Kind::success:
      *out << "success ";
      PrintTo(reply.value(), out);
      return;
    case MethodReply::Kind::error:
      *out << "error " << reply.code() << " \"" << reply.message() << "\" details ";
      if (reply.details()) {
        *out << *reply.details();
      } else {
        *out << "null";
      }
      return;
    case MethodReply::Kind::notImplemented:
      *out << "not implemented";
      return;
  }
}

}  // namespace kuvo::channel
