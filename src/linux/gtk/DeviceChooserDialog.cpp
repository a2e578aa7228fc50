/*
 * Implements the device chooser as an Adwaita message dialog whose extra child is a stack holding
 * a device list and a status pane. Callers may push a device list and a status at any time. These
 * are kept in devices_ and status_ and, while a dialog is shown (shown_), mirrored into widgets by
 * showRows and showStatus, which then re-check whether Connect is enabled. A response or a row
 * activation goes through finish: the dialog hides and its state is cleared at once. Then, from an
 * idle source, the hidden window is destroyed and the answer runs. Signal handlers and the idle
 * source reach the chooser only through weak pointers.
 */
#include "DeviceChooserDialog.h"

#include <algorithm>
#include <utility>

#include "ChooserTexts.h"
#include "Sheet.h"

namespace orvane {

namespace texts = chooserTexts;
using WeakChooser = std::weak_ptr<DeviceChooserDialog>;

namespace {

// The Connect response's id, also matched in responded().
constexpr const char* kConnect = "connect";
// Where a row stands in the page's order, kept on the row for the list's sort.
constexpr const char* kPositionKey = "orvane-chooser-position";

// The icon shows the level, and the words become its tooltip and accessible label.
struct SignalLevel {
    const char* icon;
    const char* words;
};

// The level shown for a signal of `rssi` dBm: about -60 is a device in the
// room, below -90 one that barely reaches.
SignalLevel signalLevel(int rssi) {
    // The thresholds are inclusive: -60 is excellent, -65 is good, -95 falls through to the empty
    // icon and "Very weak signal".
    if (rssi >= -60) return {"network-cellular-signal-excellent-symbolic", texts::signalExcellent};
    if (rssi >= -70) return {"network-cellular-signal-good-symbolic", texts::signalGood};
    if (rssi >= -80) return {"network-cellular-signal-ok-symbolic", texts::signalFair};
    if (rssi >= -90) return {"network-cellular-signal-weak-symbolic", texts::signalWeak};
    return {"network-cellular-signal-none-symbolic", texts::signalVeryWeak};
}

GtkWidget* rowLabel(const char* cssClass) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Names come from the air: one line, never markup, never wider than the dialog.
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    // Ellipsizing together with the 40-character cap keeps a long advertised name from widening
    // the dialog.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
    if (cssClass) gtk_widget_add_css_class(label, cssClass);
    return label;
}

// Sets the label only when its text differs, so an update with unchanged names leaves the label
// untouched; g_strcmp0 also accepts null.
void setText(GtkLabel* label, const char* text) {
    if (g_strcmp0(gtk_label_get_text(label), text) != 0) gtk_label_set_text(label, text);
}

}  // namespace

// `key` matches ChooserDevice::key. The widget is the list box row, and the labels and image are
// its descendants, which are updated in place.
struct DeviceChooserDialog::Row {
    std::string key;
    GtkWidget* widget;
    GtkLabel* name;
    GtkLabel* kind;
    GtkImage* signal;
};

// The dialog while it is on screen, and the widgets it is answered through.
struct DeviceChooserDialog::Shown {
    // Holds its own reference to the sheet; it is null once finish() has moved the sheet into
    // leaving_.
    GPtr<GtkWidget> dialog;
    GtkStack* stack = nullptr;
    GtkListBox* list = nullptr;
    GtkSpinner* spinner = nullptr;
    GtkWidget* statusIcon = nullptr;
    GtkLabel* statusLine = nullptr;
    std::vector<Row> rows;
    SignalConnection response, selection, activation;

    // retain() takes a reference, so the sheet stays valid until this is destroyed or the sheet is
    // moved out.
    explicit Shown(GtkWidget* sheet) : dialog(retain(sheet)) {}
    ~Shown() {
        response.disconnect();
        selection.disconnect();
        activation.disconnect();
        // The handlers are disconnected first, so destroying the window cannot call back into a
        // chooser being taken down.
        if (dialog) gtk_window_destroy(GTK_WINDOW(dialog.get()));
    }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

    AdwMessageDialog* box() const { return ADW_MESSAGE_DIALOG(dialog.get()); }
};

DeviceChooserDialog::DeviceChooserDialog(GtkWindow* parent, std::string appName)
    : parent_(parent), appName_(std::move(appName)) {}

// close() drops a pending answer without running it and destroys both the hidden and the shown
// dialog.
DeviceChooserDialog::~DeviceChooserDialog() { close(); }

GtkWindow* DeviceChooserDialog::window() const { return shown_ ? GTK_WINDOW(shown_->dialog.get()) : nullptr; }

void DeviceChooserDialog::open(const std::string& host, std::function<void(const std::string& key)> chosen,
                               std::function<void()> cancelled) {
    // A dialog still open ends here, its list with it; what was said while
    // none was open is for this one.
    if (shown_) takeDown();
    // After an open dialog's takeDown() this is empty and the status is back to scanning.
    // Otherwise it holds what update() and setStatus() sent while no dialog was open, saved here
    // because close() clears it. close() also drops an answer still waiting in the idle source.
    auto devices = std::move(devices_);
    const ChooserStatus said = status_;
    close();
    devices_ = std::move(devices);
    status_ = said;
    chosen_ = std::move(chosen);
    cancelled_ = std::move(cancelled);

    const char* glibName = g_get_application_name();
    // The title falls back to GLib's application name only when appName_ is empty and GLib has a
    // name.
    GtkWidget* sheet = makeSheet(parent_, appName_.empty() && glibName ? glibName : appName_, texts::question(host));
    shown_ = std::make_unique<Shown>(sheet);
    // Its own response and close hide it; it goes when the answer is given.
    gtk_window_set_hide_on_close(GTK_WINDOW(sheet), TRUE);
    AdwMessageDialog* box = shown_->box();
    adw_message_dialog_add_response(box, kSheetCancel, texts::cancel);
    adw_message_dialog_add_response(box, kConnect, texts::connect);
    adw_message_dialog_set_response_appearance(box, kConnect, ADW_RESPONSE_SUGGESTED);
    // Connect starts disabled; selectionChanged() enables it once selected() finds a row.
    adw_message_dialog_set_response_enabled(box, kConnect, FALSE);
    adw_message_dialog_set_default_response(box, kConnect);
    // Escape and closing the window give the Cancel response, which responded() turns into
    // `cancelled`.
    adw_message_dialog_set_close_response(box, kSheetCancel);

    // The list and the line said in its place take the same room, so that
    // the dialog keeps its size as devices come and go.
    GtkWidget* list = gtk_list_box_new();
    shown_->list = GTK_LIST_BOX(list);
    gtk_list_box_set_selection_mode(shown_->list, GTK_SELECTION_SINGLE);
    // A click selects, a double click (or Enter) connects.
    gtk_list_box_set_activate_on_single_click(shown_->list, FALSE);
    gtk_widget_add_css_class(list, "rich-list");
    // Rows are always appended at the end; this sort puts them in the page's order by the position
    // stored on each row. For example, rows holding 2, 0 and 1 show as 0, 1, 2.
    gtk_list_box_set_sort_func(
        shown_->list,
        [](GtkListBoxRow* a, GtkListBoxRow* b, gpointer) {
            return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), kPositionKey)) -
                   GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), kPositionKey));
        },
        nullptr, nullptr);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    // No horizontal scrolling, so long names ellipsize instead; vertical scrolling appears only
    // when the rows overflow.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list);

    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_valign(status, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(status, 18);
    gtk_widget_set_margin_end(status, 18);
    GtkWidget* spinner = gtk_spinner_new();
    shown_->spinner = GTK_SPINNER(spinner);
    gtk_widget_set_size_request(spinner, 32, 32);
    GtkWidget* icon = gtk_image_new_from_icon_name("bluetooth-disabled-symbolic");
    shown_->statusIcon = icon;
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 32);
    gtk_widget_add_css_class(icon, "dim-label");
    GtkWidget* line = gtk_label_new(nullptr);
    shown_->statusLine = GTK_LABEL(line);
    gtk_label_set_wrap(shown_->statusLine, TRUE);
    gtk_label_set_justify(shown_->statusLine, GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(status), spinner);
    gtk_box_append(GTK_BOX(status), icon);
    gtk_box_append(GTK_BOX(status), line);

    GtkWidget* stack = gtk_stack_new();
    shown_->stack = GTK_STACK(stack);
    gtk_stack_add_named(shown_->stack, scrolled, "list");
    gtk_stack_add_named(shown_->stack, status, "status");
    // The size is set on the stack, so the list page and the status page take the same room.
    gtk_widget_set_size_request(stack, 400, 220);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_child(GTK_FRAME(frame), stack);
    adw_message_dialog_set_extra_child(box, frame);

    // Each handler gets a WeakChooser, and lock() fails once the chooser is destroyed, so a late
    // signal does nothing.
    shown_->response =
        connectWith(sheet, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, WeakChooser* self) {
                        if (auto chooser = self->lock()) chooser->responded(response);
                    }),
                    weak_.weak());
    shown_->selection =
        connectWith(list, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, WeakChooser* self) {
                        if (auto chooser = self->lock()) chooser->selectionChanged();
                    }),
                    weak_.weak());
    shown_->activation =
        connectWith(list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, WeakChooser* self) {
                        if (auto chooser = self->lock()) chooser->activated(row);
                    }),
                    weak_.weak());

    // showRows() runs first because showStatus() chooses its page by whether any rows exist.
    showRows();
    showStatus();
    gtk_window_present(GTK_WINDOW(sheet));
}

// Kept even with no dialog shown, so that the next open() starts from this list.
void DeviceChooserDialog::update(const std::vector<ChooserDevice>& devices) {
    devices_ = devices;
    if (!shown_) return;
    showRows();
    showStatus();
}

void DeviceChooserDialog::setStatus(ChooserStatus status) {
    status_ = status;
    if (shown_) showStatus();
}

// Cancels the idle answer without running it, destroys the window that was waiting to go, then
// drops the shown dialog, its callbacks and its data.
void DeviceChooserDialog::close() {
    if (answerSource_) g_source_remove(answerSource_);
    answerSource_ = 0;
    answer_ = nullptr;
    dropLeaving();
    takeDown();
}

// Resetting shown_ runs ~Shown, which disconnects the handlers and destroys the window unless
// finish() took it.
void DeviceChooserDialog::takeDown() {
    shown_.reset();
    chosen_ = nullptr;
    cancelled_ = nullptr;
    devices_.clear();
    status_ = ChooserStatus::scanning;
}

// Rows stay as they are where their device does, so that the selection, the
// focus and a click under way are not lost to an update.
void DeviceChooserDialog::showRows() {
    // First pass: rows whose key is no longer among the devices are dropped from `rows`, and their
    // widgets are collected for removal.
    auto& rows = shown_->rows;
    std::vector<GtkWidget*> gone;
    std::erase_if(rows, [&](const Row& row) {
        const bool listed = std::any_of(devices_.begin(), devices_.end(),
                                        [&](const ChooserDevice& device) { return device.key == row.key; });
        if (!listed) gone.push_back(row.widget);
        return !listed;
    });
    // Only once the rows are settled: removing the selected one reports the
    // change, and that reads them.
    for (GtkWidget* widget : gone) gtk_list_box_remove(shown_->list, widget);

    // Set when an existing row's position changed, so the list is re-sorted once at the end, not
    // once per row.
    bool reordered = false;
    for (std::size_t position = 0; position < devices_.size(); ++position) {
        const ChooserDevice& device = devices_[position];
        auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.key == device.key; });
        // Builds a new row: name and kind stacked at the left, the signal icon at the right.
        if (found == rows.end()) {
            GtkWidget* name = rowLabel(nullptr);
            GtkWidget* kind = rowLabel("dim-label");
            gtk_widget_add_css_class(kind, "caption");
            GtkWidget* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
            gtk_widget_set_hexpand(words, TRUE);
            gtk_widget_set_valign(words, GTK_ALIGN_CENTER);
            gtk_box_append(GTK_BOX(words), name);
            gtk_box_append(GTK_BOX(words), kind);
            GtkWidget* signal = gtk_image_new();
            gtk_widget_set_valign(signal, GTK_ALIGN_CENTER);
            GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
            gtk_box_append(GTK_BOX(line), words);
            gtk_box_append(GTK_BOX(line), signal);
            GtkWidget* widget = gtk_list_box_row_new();
            gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(widget), line);
            g_object_set_data(G_OBJECT(widget), kPositionKey, GINT_TO_POINTER(static_cast<int>(position)));
            gtk_list_box_append(shown_->list, widget);
            rows.push_back({device.key, widget, GTK_LABEL(name), GTK_LABEL(kind), GTK_IMAGE(signal)});
            // push_back may reallocate, so the iterator is taken again from the end.
            found = rows.end() - 1;
        } else if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(found->widget), kPositionKey)) !=
                   static_cast<int>(position)) {
            // Only positions that changed are rewritten.
            g_object_set_data(G_OBJECT(found->widget), kPositionKey, GINT_TO_POINTER(static_cast<int>(position)));
            reordered = true;
        }
        const Row& row = *found;
        // An empty advertised name shows the "Unknown or unsupported device" text.
        setText(row.name, device.name.empty() ? static_cast<const char*>(texts::unnamedDevice) : device.name.c_str());
        // For example, appearance 0x00C1 shifts to 3 and reads "Watch". No appearance, or a
        // category not in the table, gives null and hides the caption.
        const char* kind = device.appearance ? texts::deviceKind(*device.appearance) : nullptr;
        setText(row.kind, kind ? kind : "");
        gtk_widget_set_visible(GTK_WIDGET(row.kind), kind != nullptr);
        // The icon is hidden when no signal strength is known.
        gtk_widget_set_visible(GTK_WIDGET(row.signal), device.rssi.has_value());
        if (device.rssi) {
            const SignalLevel level = signalLevel(*device.rssi);
            const char* icon = gtk_image_get_icon_name(row.signal);
            // The tooltip and accessible label are set only when the level's icon changes.
            if (g_strcmp0(icon, level.icon) != 0) {
                gtk_image_set_from_icon_name(row.signal, level.icon);
                gtk_widget_set_tooltip_text(GTK_WIDGET(row.signal), level.words);
                gtk_accessible_update_property(GTK_ACCESSIBLE(row.signal), GTK_ACCESSIBLE_PROPERTY_LABEL, level.words,
                                               -1);
            }
        }
    }
    if (reordered) gtk_list_box_invalidate_sort(shown_->list);
}

// Scanning with rows shows the list; scanning with none shows a spinning spinner and "Looking for
// devices…". Any other status shows the icon and its line in place of the list, even when rows
// exist.
void DeviceChooserDialog::showStatus() {
    const bool working = status_ == ChooserStatus::scanning;
    const bool listing = working && !shown_->rows.empty();
    gtk_stack_set_visible_child_name(shown_->stack, listing ? "list" : "status");
    gtk_widget_set_visible(GTK_WIDGET(shown_->spinner), working);
    gtk_spinner_set_spinning(shown_->spinner, working && !listing);
    gtk_widget_set_visible(shown_->statusIcon, !working);
    std::string line;
    switch (status_) {
    case ChooserStatus::scanning: line = texts::scanning; break;
    case ChooserStatus::noAdapter: line = texts::noAdapter; break;
    case ChooserStatus::noService: line = texts::noService; break;
    case ChooserStatus::adapterOff: line = texts::adapterOff; break;
    case ChooserStatus::unauthorized: {
        const char* glibName = g_get_application_name();
        line = texts::unauthorized(appName_.empty() && glibName ? glibName : appName_);
        break;
    }
    }
    setText(shown_->statusLine, line.c_str());
    // Switching pages changes what selected() can return, so Connect's state is checked again.
    selectionChanged();
}

// Nothing counts as selected while the status page covers the list, so Connect stays disabled then
// even with a row selected.
const DeviceChooserDialog::Row* DeviceChooserDialog::selected() const {
    if (!shown_ || gtk_stack_get_visible_child(shown_->stack) != gtk_stack_get_child_by_name(shown_->stack, "list"))
        return nullptr;
    GtkListBoxRow* widget = gtk_list_box_get_selected_row(shown_->list);
    const auto found = std::find_if(shown_->rows.begin(), shown_->rows.end(),
                                    [&](const Row& row) { return row.widget == GTK_WIDGET(widget); });
    return found == shown_->rows.end() ? nullptr : &*found;
}

void DeviceChooserDialog::selectionChanged() {
    adw_message_dialog_set_response_enabled(shown_->box(), kConnect, selected() != nullptr);
}

// The row is selected first so that selected() finds it. Nothing happens when the list is not the
// visible page.
void DeviceChooserDialog::activated(GtkListBoxRow* row) {
    gtk_list_box_select_row(shown_->list, row);
    const Row* choice = selected();
    if (!choice) return;
    // The callback and key are captured by value, because finish() clears chosen_ and the rows
    // before the answer runs.
    finish([chosen = chosen_, key = choice->key] {
        if (chosen) chosen(key);
    });
}

void DeviceChooserDialog::responded(const char* response) {
    const Row* choice = g_strcmp0(response, kConnect) == 0 ? selected() : nullptr;
    // Whatever else ended it (Cancel, Escape, the window closed) cancels.
    if (choice)
        finish([chosen = chosen_, key = choice->key] {
            if (chosen) chosen(key);
        });
    else finish(cancelled_);
}

// The dialog is moved out of shown_ so that takeDown() hides it and disconnects its handlers
// without destroying the widget whose signal is still running.
void DeviceChooserDialog::finish(std::function<void()> answer) {
    // Out of sight at once, destroyed only after the signal that ended it
    // has run its course.
    GPtr<GtkWidget> dialog = std::move(shown_->dialog);
    gtk_widget_set_visible(dialog.get(), FALSE);
    takeDown();
    leaving_ = std::move(dialog);
    answer_ = std::move(answer);
    // The idle source owns a new WeakChooser, deleted by the destroy notify whether the source
    // runs or close() removes it.
    answerSource_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            if (auto chooser = static_cast<WeakChooser*>(data)->lock()) chooser->answerNow();
            return G_SOURCE_REMOVE;
        },
        new WeakChooser(weak_.weak()), [](gpointer data) { delete static_cast<WeakChooser*>(data); });
}

void DeviceChooserDialog::dropLeaving() {
    // Destroys the window that finish() hid, if one is waiting.
    if (leaving_) gtk_window_destroy(GTK_WINDOW(leaving_.get()));
    leaving_.reset();
}

void DeviceChooserDialog::answerNow() {
    // The id is cleared first: the source is already finishing, so a later close() must not try to
    // remove it.
    answerSource_ = 0;
    dropLeaving();
    // The answer may end this chooser: nothing here is touched after it.
    const std::function<void()> answer = std::move(answer_);
    answer_ = nullptr;
    if (answer) answer();
}

}  // namespace orvane
