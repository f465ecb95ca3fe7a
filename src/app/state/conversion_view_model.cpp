// The view model's stored state, its settings and their persistence.
#include "app/state/conversion_view_model.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <limits>

#include "app/state/batch_runner_state.h"
#include "app/state/screenshot_mode.h"
#include "app/state/settings_values.h"
#include "core/folder_access.h"
#include "core/settings_store.h"
#include "core/work_folder.h"
#include "engine/conversion_engine.h"

namespace calvoro {
namespace {

// These are the names under which values are stored. Values saved under a name stay there, so
// renaming a key leaves the old value unread.
const std::string kAppearanceKey = "Calvoro.appearanceMode";
const std::string kImageQualityKey = "Calvoro.imageQuality";
const std::string kImageMaxEdgeKey = "Calvoro.imageMaxEdge";
const std::string kStripMetadataKey = "Calvoro.stripMetadata";
const std::string kAudioBitrateKey = "Calvoro.audioBitrate";
const std::string kAccentKey = "Calvoro.accent";
const std::string kCustomAccentKey = "customAccentHex";
const std::string kKeepOriginalsKey = "Calvoro.keepOriginals";
const std::string kBackgroundTintKey = "Calvoro.backgroundTint";
const std::string kTintStrengthKey = "Calvoro.backgroundTintStrength";
const std::string kDefaultTargetsKey = "Calvoro.defaultTargets";
const std::string kRecentsKey = "Calvoro.recents";
const std::string kSectionsKey = "Calvoro.sidebarExpandedSections";
const std::string kStatsTotalKey = "Calvoro.statsTotalConversions";
const std::string kStatsBytesKey = "Calvoro.statsBytesSaved";
const std::string kOutputDirBookmarkKey = "Calvoro.outputDirBookmark";

// This is the custom accent used when no valid stored value exists.
constexpr uint32_t kDefaultCustomAccent = 0x4C9AFF;

// Writes only when the value differs and reports whether it did, so setters emit change signals
// only on real changes.
template <typename T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

// Re-applies the window's own mode whenever the desktop's palette or theme changes.
class AppearanceObserver : public QObject {
public:
    // Parented to the model, it is deleted along with it. It is installed on the application
    // instance because palette and theme changes arrive there.
    AppearanceObserver(ConversionViewModel* model) : QObject(model), model_(model) {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() &&
            (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
            // The update is queued and guarded by a QPointer, so a model destroyed before the
            // queued call runs is not touched.
            QPointer<ConversionViewModel> model = model_;
            QMetaObject::invokeMethod(
                model_, [model] { if (model) model->updateResolvedScheme(); }, Qt::QueuedConnection);
        }
        // Returning false lets the event go on to its normal handlers.
        return false;
    }

private:
    ConversionViewModel* model_;
};

}  // namespace

ConversionViewModel::ConversionViewModel(QObject* parent)
    : QObject(parent), logger_(ConversionLogger::shared()), settings_(SettingsStore::shared()) {
    // Caps the pool at 64 threads; the batch limits decide how many conversions actually start.
    workers_.setMaxThreadCount(64);
    // Settings are written at every change; the main thread must not wait for the disk.
    settings_.writeInBackground();
    // Made before the web engine starts, so that the jobs printing with it end before its own
    // end, which comes at the same signal.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // Set first, so outcome callbacks delivered while endWork pumps events return early.
            tearingDown_ = true;
            endWork();
            settings_.flush();
        });
    // A single-shot timer hides the current toast; showToast restarts it.
    toastDismissTask_ = new QTimer(this);
    toastDismissTask_->setSingleShot(true);
    connect(toastDismissTask_, &QTimer::timeout, this, [this] { setToast(std::nullopt); });

    // Every change of a job's source or target comes through one of these.
    connect(this, &ConversionViewModel::jobUpdated, this, [this](int row) {
        // The row is checked against the list, since the signal may name a row that no longer
        // exists.
        if (row >= 0 && row < static_cast<int>(jobs_.size())) warmWebEngineIfNeeded(jobs_[row]);
    });
    connect(this, &ConversionViewModel::jobsStructureChanged, this, [this] {
        for (const auto& job : jobs_) warmWebEngineIfNeeded(job);
    });

    loadSettings();

    // A saved folder counts as chosen. The default folder counts as chosen only in screenshot
    // mode; otherwise hasChosenOutputLocation_ stays false.
    if (auto saved = resolveSavedOutputDirectory()) {
        outputDirectory_ = *saved;
        hasChosenOutputLocation_ = true;
    } else {
        outputDirectory_ = ConversionEngine::defaultOutputDirectory();
        hasChosenOutputLocation_ = ScreenshotMode::active.load();
    }
    // Work folders that a killed batch left in the output folder go now, off the main thread
    // (the folder may be large); only those whose owner is gone, as in the temporary folder.
    workers_.start([folder = outputDirectory_] { WorkFolder::removeAbandonedOnce(folder); });

    appearanceObserver_ = new AppearanceObserver(this);
    // Resolved once at start, so the scheme matches the loaded appearance before any change event
    // arrives.
    updateResolvedScheme();
    logger_.info("Calvoro initialized", "App");
    // The store has logged it; the user learns it here, since every setting is back at its default.
    if (auto aside = settings_.setAsideFile())
        showToast(Toast(Toast::Kind::warning, "Settings reset, old file kept", aside->filename().string()));
}

ConversionViewModel::~ConversionViewModel() {
    // The event filter is removed before work ends. endWork may already have run at aboutToQuit;
    // requesting a stop again on a stopped std::stop_source is allowed.
    tearingDown_ = true;
    if (appearanceObserver_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(appearanceObserver_);
    endWork();
    settings_.flush();
}

// Stops the running batch and everything tied to lifetimeStop_, such as compressions and
// estimates, then waits for the pool.
void ConversionViewModel::endWork() {
    if (batch_) batch_->stop.request_stop();
    lifetimeStop_.request_stop();
    // Workers may wait for the main thread (document rendering); keep serving it until they end.
    while (!workers_.waitForDone(10)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Each setting replaces its member only when present and valid; otherwise the member keeps its
// initial value.
void ConversionViewModel::loadSettings() {
    SettingsStore& s = settings_;
    // Counters: a number that no count can be (negative, or past the type) is taken as missing.
    if (auto n = s.integerValue(kStatsTotalKey); n && *n >= 0 && *n <= INT_MAX) statsTotalConversions_ = static_cast<int>(*n);
    if (auto n = s.integerValue(kStatsBytesKey); n && *n >= 0) statsBytesSaved_ = *n;
    // A list with any non-string entry is rejected whole. For example, ["a", 3] leaves the
    // expanded sections as they were.
    if (auto v = s.value(kSectionsKey); v && v->is_array()) {
        SectionSet sections;
        bool allStrings = true;
        for (const auto& e : *v) {
            if (!e.is_string()) {
                allStrings = false;
                break;
            }
            sections.insert(e.get<std::string>());
        }
        if (allStrings) expandedSections_ = std::move(sections);
    }

    // A present but unknown value becomes dark, while a missing key keeps the member's initial
    // mode. Accent falls back the same way, to paper.
    if (auto raw = s.stringValue(kAppearanceKey)) appearanceMode_ = appearanceModeFromRawValue(*raw).value_or(AppearanceMode::dark);
    // Values outside what the setting can mean fall back like missing ones.
    if (auto v = s.value(kImageQualityKey)) {
        if (auto d = settings::exactDouble(*v); d && *d >= 0 && *d <= 1) imageQuality_ = *d;
    }
    if (auto v = s.value(kImageMaxEdgeKey)) {
        if (auto i = settings::exactInteger(*v); i && *i >= 0 && *i <= INT_MAX) imageMaxEdge_ = static_cast<int>(*i);
    }
    if (auto v = s.value(kStripMetadataKey)) {
        if (auto b = settings::exactBool(*v)) stripMetadata_ = *b;
    }
    if (auto v = s.value(kAudioBitrateKey)) {
        if (auto i = settings::exactInteger(*v); i && *i > 0 && *i <= INT_MAX) audioBitrate_ = static_cast<int>(*i);
    }
    if (auto raw = s.stringValue(kAccentKey)) accent_ = AccentChoice::fromRawValue(*raw).value_or(AccentChoice::paper);

    // customHex is set even when the key is missing, so after loading AccentChoice holds the same
    // custom colour as customAccent_.
    uint32_t hex = kDefaultCustomAccent;
    if (auto v = s.value(kCustomAccentKey)) {
        // Only values that fit 32 bits unsigned are colours; anything else keeps the default.
        if (auto i = settings::exactInteger(*v); i && *i >= 0 && *i <= UINT32_MAX) hex = static_cast<uint32_t>(*i);
    }
    AccentChoice::customHex = hex;
    customAccent_ = colorFromHex(hex);

    if (auto v = s.value(kKeepOriginalsKey)) {
        if (auto b = settings::exactBool(*v)) keepOriginals_ = *b;
    }
    if (auto v = s.value(kBackgroundTintKey)) {
        if (auto b = settings::exactBool(*v)) backgroundTint_ = *b;
    }
    if (auto v = s.value(kTintStrengthKey)) {
        if (auto d = settings::exactDouble(*v); d && *d >= 0 && *d <= 1) backgroundTintStrength_ = *d;
    }
    // All values must be strings, or the whole map is ignored. After that, keys or formats that
    // don't parse are skipped one by one, and valid pairs overwrite entries of the current
    // defaults rather than replacing the map.
    if (auto v = s.value(kDefaultTargetsKey); v && v->is_object()) {
        bool allStrings = true;
        for (const auto& [key, value] : v->items()) allStrings = allStrings && value.is_string();
        if (allStrings) {
            for (const auto& [key, value] : v->items()) {
                auto category = FileCategory::fromRawValue(key);
                auto format = SupportedFormat::fromRawValue(value.get<std::string>());
                if (category && format) defaultTargets_.insert_or_assign(*category, *format);
            }
        }
    }
    // Data that fails to decode leaves recents_ as it was.
    if (auto data = s.dataValue(kRecentsKey)) {
        if (auto list = RecentJob::decodeList(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())))
            recents_ = std::move(*list);
    }
}

// A stale or unresolvable bookmark is removed from the store, so later launches don't try it
// again.
std::optional<std::filesystem::path> ConversionViewModel::resolveSavedOutputDirectory() {
    SettingsStore& s = SettingsStore::shared();
    auto data = s.dataValue(kOutputDirBookmarkKey);
    if (!data) return std::nullopt;
    auto resolved = FolderAccess::resolveBookmark(*data);
    if (!resolved || resolved->stale) {
        s.remove(kOutputDirBookmarkKey);
        return std::nullopt;
    }
    return resolved->url;
}

// ---- Setters ----

void ConversionViewModel::setShowFilePicker(bool value) {
    // Display-only state like this is never written to the store.
    if (assign(showFilePicker_, value)) emit showFilePickerChanged();
}

void ConversionViewModel::setIsDragTargeted(bool value) {
    if (assign(isDragTargeted_, value)) emit isDragTargetedChanged();
}

void ConversionViewModel::setAppearanceMode(AppearanceMode value) {
    if (!assign(appearanceMode_, value)) return;
    emit appearanceModeChanged();
    settings_.set(kAppearanceKey, rawValue(value));
    updateResolvedScheme();
}

void ConversionViewModel::setShowOutputDirPicker(bool value) {
    if (assign(showOutputDirPicker_, value)) emit showOutputDirPickerChanged();
}

void ConversionViewModel::setShowLogPanel(bool value) {
    if (assign(showLogPanel_, value)) emit showLogPanelChanged();
}

void ConversionViewModel::setToast(const OptionalToast& value) {
    if (assign(toast_, value)) emit toastChanged();
}

// The value is written to the store on every call, even when unchanged; only the signal depends on
// a real change.
void ConversionViewModel::setImageQuality(double value) {
    if (assign(imageQuality_, value)) emit imageQualityChanged();
    settings_.set(kImageQualityKey, value);
}

void ConversionViewModel::setImageMaxEdge(int value) {
    if (assign(imageMaxEdge_, value)) emit imageMaxEdgeChanged();
    settings_.set(kImageMaxEdgeKey, value);
}

void ConversionViewModel::setStripMetadata(bool value) {
    if (assign(stripMetadata_, value)) emit stripMetadataChanged();
    settings_.set(kStripMetadataKey, value);
}

void ConversionViewModel::setAudioBitrate(int value) {
    if (assign(audioBitrate_, value)) emit audioBitrateChanged();
    settings_.set(kAudioBitrateKey, value);
}

void ConversionViewModel::setShowConversionsInfo(bool value) {
    if (assign(showConversionsInfo_, value)) emit showConversionsInfoChanged();
}

void ConversionViewModel::setLibraryFilter(const OptionalCategory& value) {
    if (assign(libraryFilter_, value)) emit libraryFilterChanged();
}

void ConversionViewModel::setSearchQuery(const std::string& value) {
    if (assign(searchQuery_, value)) emit searchQueryChanged();
}

void ConversionViewModel::setSelection(const Selection& value) { setSelectionValue(value); }

void ConversionViewModel::setSelectionValue(Selection value) {
    if (selection_ == value) return;
    selection_ = std::move(value);
    emit selectionChanged();
}

void ConversionViewModel::setShowSettingsPopover(bool value) {
    if (assign(showSettingsPopover_, value)) emit showSettingsPopoverChanged();
}

void ConversionViewModel::setIsFullScreen(bool value) {
    if (assign(isFullScreen_, value)) emit isFullScreenChanged();
}

void ConversionViewModel::setSidebarCollapsed(bool value) {
    if (assign(sidebarCollapsed_, value)) emit sidebarCollapsedChanged();
}

void ConversionViewModel::setAccent(AccentChoice value) {
    if (!assign(accent_, value)) return;
    emit accentChanged();
    settings_.set(kAccentKey, value.rawValue());
}

// Saves the colour as a 32-bit value and mirrors it into AccentChoice::customHex. accentChanged is
// also emitted when the custom accent is the active one, since the accent's colour changed.
void ConversionViewModel::setCustomAccent(const QColor& value) {
    if (!assign(customAccent_, value)) return;
    emit customAccentChanged();
    const uint32_t hex = hexValue(value);
    AccentChoice::customHex = hex;
    settings_.set(kCustomAccentKey, hex);
    if (accent_ == AccentChoice::custom) emit accentChanged();
}

void ConversionViewModel::setKeepOriginals(bool value) {
    if (assign(keepOriginals_, value)) emit keepOriginalsChanged();
    settings_.set(kKeepOriginalsKey, value);
}

void ConversionViewModel::setBackgroundTint(bool value) {
    if (assign(backgroundTint_, value)) emit backgroundTintChanged();
    settings_.set(kBackgroundTintKey, value);
}

void ConversionViewModel::setBackgroundTintStrength(double value) {
    if (assign(backgroundTintStrength_, value)) emit backgroundTintStrengthChanged();
    settings_.set(kTintStrengthKey, value);
}

void ConversionViewModel::setDefaultTargets(const DefaultTargets& value) {
    // Every assignment is saved, even one that changes nothing.
    if (assign(defaultTargets_, value)) emit defaultTargetsChanged();
    saveDefaultTargets();
}

// Saves the whole map as an object from category raw value to format raw value, which loadSettings
// reads back.
void ConversionViewModel::saveDefaultTargets() {
    SettingsStore::Value dict = SettingsStore::Value::object();
    for (const auto& [category, format] : defaultTargets_) dict[category.rawValue()] = format.rawValue();
    settings_.set(kDefaultTargetsKey, std::move(dict));
}

void ConversionViewModel::setFilePickerCategory(const OptionalCategory& value) {
    if (assign(filePickerCategory_, value)) emit filePickerCategoryChanged();
}

void ConversionViewModel::setCompressingJob(const OptionalJob& value) {
    if (assign(compressingJob_, value)) emit compressingJobChanged();
}

// ---- Appearance, toasts, panels, sidebar ----

void ConversionViewModel::updateResolvedScheme() {
    // The window applies the scheme to its own palette; the desktop's theme never overrides it.
    const ColorScheme scheme = appearanceMode_ == AppearanceMode::light ? ColorScheme::light : ColorScheme::dark;
    if (assign(resolvedColorScheme_, scheme)) emit resolvedColorSchemeChanged();
}

void ConversionViewModel::showToast(const Toast& toast) {
    // Restarting the timer gives each new toast its full duration. displayDuration is in seconds,
    // so 2.5 gives a 2500 ms timer.
    toastDismissTask_->stop();
    setToast(toast);
    toastDismissTask_->start(static_cast<int>(toast.displayDuration() * 1000.0));
}

void ConversionViewModel::toggleLogPanel() { setShowLogPanel(!showLogPanel_); }

void ConversionViewModel::hideLogPanel() {
    if (showLogPanel_) setShowLogPanel(false);
}

void ConversionViewModel::toggleSection(const std::string& id) {
    // erase returns 0 when the id was absent, so the id is inserted instead. The whole set is then
    // saved as a string array.
    if (!expandedSections_.erase(id)) expandedSections_.insert(id);
    emit expandedSectionsChanged();
    SettingsStore::Value list = SettingsStore::Value::array();
    for (const auto& section : expandedSections_) list.push_back(section);
    settings_.set(kSectionsKey, std::move(list));
}

bool ConversionViewModel::isSectionExpanded(const std::string& id) const { return expandedSections_.count(id) > 0; }

void ConversionViewModel::recordStats(int64_t sourceSize, std::optional<int64_t> outputSize) {
    // The counters stop at their largest value rather than wrap.
    if (statsTotalConversions_ < INT_MAX) ++statsTotalConversions_;
    emit statsTotalConversionsChanged();
    // Only a smaller output adds savings. Source 1000 with output 400 adds 600; an output of 1000
    // or more, or none at all, adds nothing.
    if (outputSize && *outputSize >= 0 && *outputSize < sourceSize) {
        const int64_t saved = sourceSize - *outputSize;
        // Comparing against the maximum minus the current total avoids signed overflow; a sum
        // beyond it pins the counter at the maximum.
        statsBytesSaved_ = saved > std::numeric_limits<int64_t>::max() - statsBytesSaved_ ? std::numeric_limits<int64_t>::max()
                                                                                           : statsBytesSaved_ + saved;
        emit statsBytesSavedChanged();
    }
    settings_.set(kStatsTotalKey, statsTotalConversions_);
    settings_.set(kStatsBytesKey, statsBytesSaved_);
}

void ConversionViewModel::setApplicationActiveProbe(std::function<bool()> probe) { applicationActiveProbe_ = std::move(probe); }

bool ConversionViewModel::applicationIsActive() const {
    // A set probe replaces the real check. Without a GUI application, the app counts as inactive.
    if (applicationActiveProbe_) return applicationActiveProbe_();
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace calvoro
