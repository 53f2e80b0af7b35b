// The machinery behind the game's record layouts. Each record is a table of
// fields, {offset, size, name, member}, where member is a std::variant of
// pointers to the record's members (std::monostate for bytes that nothing
// reads). This header says how each kind of member lies in its bytes and
// checks, at compile time, that a table covers its record exactly.
//
// Kinds of member and their bytes:
//   an integer                    little-endian, two's complement where signed
//   an array of integers          one after another, each as above
//   a struct with `bytes`         the bytes as they stand (a stored text, say)
//   a std::string (decoding only) a length byte and size - 1 characters; a
//                                 length above that is read as that
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora::record_layout {

// The type of the member that a pointer of type Member names in Record.
template <typename Record, typename Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<Record&>().*std::declval<Member>())>;

// Writes sizeof(T) bytes at `at`, lowest first.
template <typename T>
constexpr void PutInteger(uint8_t* at, T value) {
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Reads what PutInteger wrote; every byte pattern is a value.
template <typename T>
constexpr T GetInteger(const uint8_t* at) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>(bits | static_cast<U>(at[i]) << (8 * i));
  return static_cast<T>(bits);
}

// True when a region of this size holds a T: the fixed kinds exactly, a
// string as a length byte and at most 255 characters.
template <typename T>
constexpr bool FitsRegion(std::size_t size) {
  if constexpr (std::is_integral_v<T>) return size == sizeof(T);
  else if constexpr (requires { T::bytes; }) return size == std::tuple_size_v<decltype(T::bytes)>;
  else if constexpr (std::is_same_v<T, std::string>) return size >= 1 && size <= 256;
  else return size == sizeof(typename T::value_type) * std::tuple_size_v<T>;
}

// Reads a value from its field's bytes; region.size() is the field's size.
template <typename T>
void DecodeValue(T& value, std::span<const uint8_t> region) {
  if constexpr (std::is_integral_v<T>) {
    value = GetInteger<T>(region.data());
  } else if constexpr (requires { value.bytes; }) {
    std::memcpy(value.bytes.data(), region.data(), value.bytes.size());
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::size_t capacity = region.size() - 1;
    const std::size_t length = std::min<std::size_t>(region[0], capacity);
    value.assign(reinterpret_cast<const char*>(region.data() + 1), length);
  } else if constexpr (sizeof(typename T::value_type) == 1) {
    std::memcpy(value.data(), region.data(), value.size());  // single bytes lie as they stand
  } else {
    using Slot = typename T::value_type;
    for (std::size_t k = 0; k < value.size(); ++k) value[k] = GetInteger<Slot>(region.data() + k * sizeof(Slot));
  }
}

// Writes a value into its field's bytes, all of them.
template <typename T>
void EncodeValue(const T& value, std::span<uint8_t> region) {
  if constexpr (std::is_integral_v<T>) {
    PutInteger(region.data(), value);
  } else if constexpr (requires { value.bytes; }) {
    std::memcpy(region.data(), value.bytes.data(), value.bytes.size());
  } else if constexpr (sizeof(typename T::value_type) == 1) {
    std::memcpy(region.data(), value.data(), value.size());
  } else {
    using Slot = typename T::value_type;
    for (std::size_t k = 0; k < value.size(); ++k) PutInteger<Slot>(region.data() + k * sizeof(Slot), value[k]);
  }
}

// Each field starts where the one before it ends, its member fits its
// region, and the last one ends at the record's end.
template <typename Record, typename Field>
constexpr bool FieldsTileTheRecord(std::span<const Field> fields, std::size_t recordSize) {
  std::size_t next = 0;
  for (const Field& field : fields) {
    const bool fits = std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), std::monostate>) return true;
          else return FitsRegion<MemberType<Record, decltype(member)>>(field.size);
        },
        field.member);
    if (field.offset != next || !fits) return false;
    next += field.size;
  }
  return next == recordSize;
}

}  // namespace velmora::record_layout
