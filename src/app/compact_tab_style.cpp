/*
 * Takes each metric from the base style and halves just the tabs' horizontal space, so 25 becomes
 * 12.
 */
#include "app/compact_tab_style.h"

namespace veltrin {

int CompactTabStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
  const int value = QProxyStyle::pixelMetric(metric, option, widget);
  return metric == PM_TabBarTabHSpace ? value / 2 : value;
}

}  // namespace veltrin
