#pragma once

// Half the toolkit's padding beside a tab's caption, so that the seven tab
// captions fit the window's 800 pixels without scroll arrows.

#include <QProxyStyle>

namespace veltrin {

class CompactTabStyle : public QProxyStyle {
  Q_OBJECT

 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
};

}  // namespace veltrin
