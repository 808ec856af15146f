#pragma once

namespace flicklet {

// The sizes and colour strengths of one destination list; the popover and
// the overlay each have their own. Lengths in device-independent pixels.
struct DestinationListMetrics {
  int listMarginH;  // around the stack of rows
  int listMarginV;
  int rowSpacing;  // between two rows
  int rowOutside;  // left and right, outside a row's background
  int rowMarginH;  // inside a row
  int rowMarginV;
  int rowItemSpacing;  // between icon, title and dot
  int cornerRadius;
  int iconCircle;
  int symbolPx;
  int titlePx;
  int busyTextPx;  // 0: no "Busy" text under the title
  int dotSize;
  int placeholderPx;
  int placeholderLeft;
  int minTitleGap;              // flexible space between title and dot, at least
  double dropTargetBackground;  // accent alpha
  double dropTargetCircle;
  double hoverDark;   // white alpha
  double hoverLight;  // black alpha
  double circleDark;
  double circleLight;
  bool placeholderTapsSearching;  // the placeholder's click opens "add destination"
  bool offersClipboardSync;       // the sync toggle in peer rows' menus

  int rowHeight() const { return iconCircle + 2 * rowMarginV; }

  static constexpr DestinationListMetrics popover() {
    return {.listMarginH = 3,
            .listMarginV = 3,
            .rowSpacing = 1,
            .rowOutside = 2,
            .rowMarginH = 6,
            .rowMarginV = 4,
            .rowItemSpacing = 8,
            .cornerRadius = 5,
            .iconCircle = 28,
            .symbolPx = 12,
            .titlePx = 13,
            .busyTextPx = 10,
            .dotSize = 8,
            .placeholderPx = 12,
            .placeholderLeft = 0,
            .minTitleGap = 4,
            .dropTargetBackground = 0.15,
            .dropTargetCircle = 0.2,
            .hoverDark = 0.1,
            .hoverLight = 0.06,
            .circleDark = 0.08,
            .circleLight = 0.06,
            .placeholderTapsSearching = false,
            .offersClipboardSync = false};
  }
  static constexpr DestinationListMetrics overlay() {
    return {.listMarginH = 3,
            .listMarginV = 3,
            .rowSpacing = 1,
            .rowOutside = 1,
            .rowMarginH = 5,
            .rowMarginV = 3,
            .rowItemSpacing = 6,
            .cornerRadius = 4,
            .iconCircle = 22,
            .symbolPx = 10,
            .titlePx = 11,
            .busyTextPx = 0,
            .dotSize = 6,
            .placeholderPx = 10,
            .placeholderLeft = 4,
            .minTitleGap = 4,
            .dropTargetBackground = 0.2,
            .dropTargetCircle = 0.25,
            .hoverDark = 0.12,
            .hoverLight = 0.08,
            .circleDark = 0.1,
            .circleLight = 0.08,
            .placeholderTapsSearching = true,
            .offersClipboardSync = true};
  }
};

}  // namespace flicklet
