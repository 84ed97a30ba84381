#include "ui/panels/waveform_strip.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include "core/base/logging.h"
#include "ui/style.h"

namespace clipwise::ui {

namespace {

// Speaker colours, in the order the speakers first speak; rows without a speaker are grey.
const char* const kSpeakerColours[] = {"#22c7ff", "#ffb547", "#28d07f", "#c77dff",
                                       "#ff5d73", "#7ee0c3", "#f2e86d", "#8fa8ff"};
constexpr double kEdgeGrip = 4.0;  // pixels either side of an edge that grab it

QColor speaker_colour(const Segment& segment, const std::vector<std::string>& speakers) {
    if (!segment.has_speaker()) {
        return QColor(QStringLiteral("#90a6c8"));
    }
    const auto at = std::find(speakers.begin(), speakers.end(), *segment.speaker);
    const auto index = static_cast<std::size_t>(at - speakers.begin());
    return QColor(QLatin1String(kSpeakerColours[index % std::size(kSpeakerColours)]));
}

}  // namespace

WaveformStrip::WaveformStrip(content::TranscriptDocument& document, QWidget* parent)
    : QWidget(parent), document_(document) {
    setObjectName(QStringLiteral("waveform_strip"));
    setMinimumHeight(84);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    using Doc = content::TranscriptDocument;
    for (auto signal : {&Doc::edited, &Doc::documentReset}) {
        connect(&document_, signal, this, [this] { update(); });
    }
}

WaveformStrip::~WaveformStrip() {
    stop_loading();
}

void WaveformStrip::stop_loading() {
    if (cancel_) {
        cancel_->store(true);
    }
    if (loader_) {
        loader_->wait();
        loader_.reset();
    }
}

void WaveformStrip::load(const std::optional<std::filesystem::path>& media,
                         const std::optional<std::filesystem::path>& cache) {
    stop_loading();
    set_peaks(std::nullopt);
    if (!media) {
        return;
    }
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<WaveformStrip> self(this);
    loader_.reset(QThread::create([self, media = *media, cache, cancel = cancel_] {
        try {
            media::WaveformPeaks peaks = media::load_waveform(media, cache, std::nullopt,
                                                              [cancel] { return cancel->load(); });
            QMetaObject::invokeMethod(
                self.data(),
                [self, peaks = std::move(peaks), cancel]() mutable {
                    if (self && !cancel->load()) {
                        self->set_peaks(std::move(peaks));
                    }
                },
                Qt::QueuedConnection);
        } catch (const std::exception& failure) {
            // No waveform costs the user nothing else: the rows and playback work without it.
            logging::get_logger("app.ui.waveform").warning(failure.what());
        }
    }));
    loader_->start();
}

void WaveformStrip::set_peaks(std::optional<media::WaveformPeaks> peaks) {
    peaks_ = std::move(peaks);
    update();
    if (peaks_) {
        emit peaksReady();
    }
}

void WaveformStrip::set_position(double seconds) {
    position_ = seconds;
    // The view follows the playing position once it leaves the right edge.
    if (seconds >= 0.0 && (seconds < view_start_ || x_of(seconds) > width() * 0.9)) {
        scroll_to(seconds - seconds_per_pixel_ * width() * 0.1);
    }
    update();
}

void WaveformStrip::set_current_row(int row) {
    if (row == current_row_) {
        return;
    }
    current_row_ = row;
    if (row >= 0 && static_cast<std::size_t>(row) < document_.size()) {
        const Segment& segment = document_.segments()[static_cast<std::size_t>(row)];
        if (x_of(segment.start) < 0 || x_of(segment.end) > width()) {
            scroll_to(segment.start - seconds_per_pixel_ * width() * 0.2);
        }
    }
    update();
}

double WaveformStrip::length() const {
    double end = peaks_ ? peaks_->duration() : 0.0;
    if (!document_.segments().empty()) {
        end = std::max(end, document_.segments().back().end);
    }
    return end;
}

void WaveformStrip::zoom(double factor) {
    const double centre = time_at(width() / 2.0);
    // From half a millisecond a pixel to the whole recording on the strip.
    const double widest = std::max(0.02, length() / std::max(1, width()));
    seconds_per_pixel_ = std::clamp(seconds_per_pixel_ * factor, 0.0005, widest);
    scroll_to(centre - seconds_per_pixel_ * width() / 2.0);
}

void WaveformStrip::scroll_to(double start) {
    const double last = std::max(0.0, length() - seconds_per_pixel_ * width());
    view_start_ = std::clamp(start, 0.0, last);
    update();
}

double WaveformStrip::time_at(double x) const {
    return view_start_ + x * seconds_per_pixel_;
}

double WaveformStrip::x_of(double seconds) const {
    return (seconds - view_start_) / seconds_per_pixel_;
}

std::optional<WaveformStrip::Edge> WaveformStrip::edge_at(double x) const {
    const auto& rows = document_.segments();
    std::optional<Edge> best;
    double nearest = kEdgeGrip + 1.0;
    // Only the rows that can be on screen: segments are in time order.
    const double from = time_at(x - kEdgeGrip);
    auto it = std::lower_bound(rows.begin(), rows.end(), from,
                               [](const Segment& segment, double t) { return segment.end < t; });
    for (; it != rows.end() && it->start <= time_at(x + kEdgeGrip); ++it) {
        const int row = static_cast<int>(it - rows.begin());
        for (const bool start : {true, false}) {
            const double distance = std::abs(x_of(start ? it->start : it->end) - x);
            if (distance <= kEdgeGrip && distance < nearest) {
                nearest = distance;
                best = Edge{row, start};
            }
        }
    }
    return best;
}

void WaveformStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), QColor(QLatin1String(style::BG_INPUT)));
    const double first = view_start_;
    const double last = time_at(w);

    // Segment regions, in their speaker's colour; the current row brighter.
    const auto& rows = document_.segments();
    const std::vector<std::string> speakers = content::speakers_in(rows);
    auto it = std::lower_bound(rows.begin(), rows.end(), first,
                               [](const Segment& segment, double t) { return segment.end < t; });
    for (; it != rows.end() && it->start <= last; ++it) {
        const int row = static_cast<int>(it - rows.begin());
        QColor colour = speaker_colour(*it, speakers);
        colour.setAlpha(row == current_row_ ? 110 : 45);
        double start = it->start;
        double end = it->end;
        if (dragging_ && dragging_->row == row) {
            (dragging_->start ? start : end) = drag_time_;
        }
        const QRectF region(x_of(start), 0, std::max(1.0, x_of(end) - x_of(start)), h);
        painter.fillRect(region, colour);
        colour.setAlpha(200);
        painter.setPen(colour);
        painter.drawLine(QPointF(region.left(), 0), QPointF(region.left(), h));
        painter.drawLine(QPointF(region.right(), 0), QPointF(region.right(), h));
    }

    // The peaks: for each pixel column the lowest and highest of the peaks under it.
    if (peaks_ && peaks_->size() > 0) {
        painter.setPen(QColor(QLatin1String(style::TEXT)));
        const double per_peak = peaks_->seconds_per_peak();
        const double middle = h / 2.0;
        const double scale = (h / 2.0 - 2.0) / 128.0;
        for (int x = 0; x < w; ++x) {
            const auto begin = static_cast<std::size_t>(std::max(0.0, time_at(x) / per_peak));
            auto end = static_cast<std::size_t>(std::max(0.0, time_at(x + 1) / per_peak));
            if (begin >= peaks_->size()) {
                break;
            }
            end = std::clamp<std::size_t>(end, begin + 1, peaks_->size());
            int low = 0;
            int high = 0;
            for (std::size_t i = begin; i < end; ++i) {
                low = std::min<int>(low, peaks_->low[i]);
                high = std::max<int>(high, peaks_->high[i]);
            }
            painter.drawLine(QPointF(x + 0.5, middle - high * scale),
                             QPointF(x + 0.5, middle - low * scale));
        }
    }

    // The playing position.
    if (position_ >= first && position_ <= last) {
        painter.setPen(QPen(QColor(QLatin1String(style::ACCENT)), 2));
        painter.drawLine(QPointF(x_of(position_), 0), QPointF(x_of(position_), h));
    }
    if (hasFocus()) {
        painter.setPen(QColor(QLatin1String(style::ACCENT)));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void WaveformStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    dragging_ = edge_at(event->position().x());
    drag_time_ = time_at(event->position().x());
}

void WaveformStrip::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (dragging_) {
        drag_time_ = std::max(0.0, time_at(x));
        update();
        return;
    }
    setCursor(edge_at(x) ? Qt::SizeHorCursor : Qt::PointingHandCursor);
}

void WaveformStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const double at = std::max(0.0, time_at(event->position().x()));
    if (!dragging_) {
        emit seekRequested(at);
        return;
    }
    const Edge edge = *dragging_;
    dragging_.reset();
    if (static_cast<std::size_t>(edge.row) < document_.size()) {
        const Segment& segment = document_.segments()[static_cast<std::size_t>(edge.row)];
        // An edge never passes the other edge of its own segment.
        if (edge.start) {
            document_.set_times(static_cast<std::size_t>(edge.row), std::min(at, segment.end),
                                segment.end);
        } else {
            document_.set_times(static_cast<std::size_t>(edge.row), segment.start,
                                std::max(at, segment.start));
        }
    }
    update();
}

void WaveformStrip::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        zoom(std::pow(0.8, steps));
    } else {
        scroll_to(view_start_ - steps * seconds_per_pixel_ * width() * 0.2);
    }
    event->accept();
}

void WaveformStrip::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            zoom(0.5);
            return;
        case Qt::Key_Minus:
            zoom(2.0);
            return;
        case Qt::Key_Left:
            scroll_to(view_start_ - seconds_per_pixel_ * width() * 0.25);
            return;
        case Qt::Key_Right:
            scroll_to(view_start_ + seconds_per_pixel_ * width() * 0.25);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

}  // namespace clipwise::ui
