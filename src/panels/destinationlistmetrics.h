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
    return {3, 3,  1, 2, 6,    4,   8,   5,    28,   13,   13,    10,
            8, 12, 0, 4, 0.15, 0.2, 0.1, 0.06, 0.08, 0.06, false, false};
  }
  static constexpr DestinationListMetrics overlay() {
    return {3, 3,  1, 1, 5,   3,    6,    4,    22,  10,   11,   0,
            6, 10, 4, 4, 0.2, 0.25, 0.12, 0.08, 0.1, 0.08, true, true};
  }
};

}  // namespace flicklet
