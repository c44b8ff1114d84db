#pragma once

#include <QLatin1String>

// Colours that carry the same meaning on every page; the views pick them by state.
namespace kuvo::palette {

inline constexpr QLatin1String kInk("#0F172A");
inline constexpr QLatin1String kSuccess("#10B981");
inline constexpr QLatin1String kDanger("#EF4444");
inline constexpr QLatin1String kAccent("#D97706");
inline constexpr QLatin1String kNeutral("#64748B");
inline constexpr QLatin1String kSlate("#475569");
inline constexpr QLatin1String kFaint("#94A3B8");
inline constexpr QLatin1String kHairline("#E2E8F0");
inline constexpr QLatin1String kLightFill("#F1F5F9");
inline constexpr QLatin1String kWhite("#FFFFFF");
inline constexpr QLatin1String kTransparent("transparent");

}  // namespace kuvo::palette
