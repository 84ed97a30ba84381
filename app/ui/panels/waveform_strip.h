#pragma once

// The waveform above the segment rows: the recording's peaks with every segment's region shaded
// in its speaker's colour, the row being edited brighter, and the playing position. A click
// plays from there; dragging a segment's edge moves that time (one step of the document's
// history when the drag ends); Ctrl+wheel or the zoom keys zoom, the wheel and the arrow keys
// scroll. The peaks are computed in the background and kept in a cache file beside the
// project, so a paint never reads audio.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include <QThread>
#include <QWidget>

#include "core/content/transcript_document.h"
#include "core/media/waveform.h"

namespace clipwise::ui {

class WaveformStrip : public QWidget {
    Q_OBJECT

public:
    explicit WaveformStrip(content::TranscriptDocument& document, QWidget* parent = nullptr);
    ~WaveformStrip() override;

    // Computes the peaks of `media` in the background (from `cache` when it is still true for
    // the media); absent clears the strip.
    void load(const std::optional<std::filesystem::path>& media,
              const std::optional<std::filesystem::path>& cache);
    void set_peaks(std::optional<media::WaveformPeaks> peaks);
    bool has_peaks() const { return peaks_.has_value(); }
    // The playing position; the view follows it.
    void set_position(double seconds);
    // The row being edited (-1: none).
    void set_current_row(int row);

    // The view: seconds per pixel and the time at the left edge.
    double seconds_per_pixel() const { return seconds_per_pixel_; }
    double view_start() const { return view_start_; }
    void zoom(double factor);
    // The time under x, and the x of a time.
    double time_at(double x) const;
    double x_of(double seconds) const;

signals:
    // A click: play from there.
    void seekRequested(double seconds);
    void peaksReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A segment edge under x: the row and whether it is the start.
    struct Edge {
        int row = -1;
        bool start = true;
    };
    std::optional<Edge> edge_at(double x) const;
    double length() const;
    void scroll_to(double start);
    void stop_loading();

    content::TranscriptDocument& document_;
    std::optional<media::WaveformPeaks> peaks_;
    double position_ = -1.0;
    int current_row_ = -1;
    double seconds_per_pixel_ = 0.02;
    double view_start_ = 0.0;
    std::optional<Edge> dragging_;
    double drag_time_ = 0.0;
    std::unique_ptr<QThread> loader_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace clipwise::ui
