// The Bluetooth device chooser on a real window, answered through its
// widgets as the user would: its rows as devices are heard, its buttons, its
// keys, and what it says when Bluetooth can't search.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DeviceChooserDialog.h"
#include "FakeInput.h"
#include "GRef.h"
#include "Spin.h"
#include "Xvfb.h"

namespace orvane {
namespace {

// Every widget of `type` under `root`, in order.
std::vector<GtkWidget*> widgetsOf(GtkWidget* root, GType type) {
    std::vector<GtkWidget*> found;
    const std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(root);
    return found;
}

GtkWidget* firstOf(GtkWidget* root, GType type) {
    const auto all = widgetsOf(root, type);
    return all.empty() ? nullptr : all.front();
}

// A row as it reads: its name, its kind and its signal ("" where it shows none).
struct RowView {
    std::string name, kind, icon, signal;
    bool operator==(const RowView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RowView& row) {
    return out << "{" << row.name << " | " << row.kind << " | " << row.icon << " | " << row.signal << "}";
}

// The button with `response`'s label, found as the user finds it.
GtkWidget* responseButton(GtkWindow* dialog, const char* response) {
    const std::string label = adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(dialog), response);
    for (GtkWidget* button : widgetsOf(GTK_WIDGET(dialog), GTK_TYPE_BUTTON)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(button));
        if (text && label == text) return button;
    }
    return nullptr;
}

class DeviceChooserTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        startDisplayAndGtk();
        adw_init();
    }

    void SetUp() override {
        parent = retain(GTK_WINDOW(gtk_window_new()));
        gtk_window_set_default_size(parent.get(), 640, 480);
        gtk_window_present(parent.get());
        chooser = std::make_unique<DeviceChooserDialog>(parent.get(), "Orvane");
    }
    void TearDown() override {
        chooser.reset();
        gtk_window_destroy(parent.get());
    }

    void open(const std::string& host = "lights.example") {
        chooser->open(
            host, [this](const std::string& key) { chosen.push_back(key); }, [this] { ++cancelled; });
        ASSERT_NE(dialog(), nullptr);
    }
    GtkWindow* dialog() const { return chooser->window(); }
    GtkListBox* list() const { return GTK_LIST_BOX(firstOf(GTK_WIDGET(dialog()), GTK_TYPE_LIST_BOX)); }
    GtkWidget* connectButton() const { return responseButton(dialog(), "connect"); }
    bool connectEnabled() const {
        return adw_message_dialog_get_response_enabled(ADW_MESSAGE_DIALOG(dialog()), "connect");
    }
    int answers() const { return static_cast<int>(chosen.size()) + cancelled; }

    // The row showing at `index`, in the list's order.
    GtkWidget* row(int index) const { return GTK_WIDGET(gtk_list_box_get_row_at_index(list(), index)); }
    std::vector<RowView> rows() const {
        std::vector<RowView> views;
        for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list(), i); ++i) {
            const auto labels = widgetsOf(GTK_WIDGET(row), GTK_TYPE_LABEL);
            GtkWidget* image = firstOf(GTK_WIDGET(row), GTK_TYPE_IMAGE);
            RowView view;
            view.name = gtk_label_get_text(GTK_LABEL(labels.at(0)));
            if (gtk_widget_get_visible(labels.at(1))) view.kind = gtk_label_get_text(GTK_LABEL(labels.at(1)));
            if (image && gtk_widget_get_visible(image)) {
                view.icon = gtk_image_get_icon_name(GTK_IMAGE(image));
                const char* words = gtk_widget_get_tooltip_text(image);
                view.signal = words ? words : "";
            }
            views.push_back(view);
        }
        return views;
    }
    std::string selectedName() const {
        GtkListBoxRow* row = gtk_list_box_get_selected_row(list());
        if (!row) return "";
        return gtk_label_get_text(GTK_LABEL(firstOf(GTK_WIDGET(row), GTK_TYPE_LABEL)));
    }

    // What the dialog says in place of the list; "" while the list shows.
    std::string statusLine() const {
        GtkStack* stack = GTK_STACK(firstOf(GTK_WIDGET(dialog()), GTK_TYPE_STACK));
        GtkWidget* shown = gtk_stack_get_visible_child(stack);
        if (firstOf(shown, GTK_TYPE_LIST_BOX)) return "";
        std::string line;
        for (GtkWidget* label : widgetsOf(shown, GTK_TYPE_LABEL))
            if (gtk_widget_get_visible(label)) line += gtk_label_get_text(GTK_LABEL(label));
        return line;
    }
    bool spinning() const {
        GtkWidget* spinner = firstOf(GTK_WIDGET(dialog()), GTK_TYPE_SPINNER);
        return gtk_widget_is_visible(spinner) && gtk_spinner_get_spinning(GTK_SPINNER(spinner));
    }

    // Turns the main loop for a while, for answers that must not come.
    static void settle() {
        spinUntil([] { return false; }, 0.2);
    }

    GPtr<GtkWindow> parent;
    std::unique_ptr<DeviceChooserDialog> chooser;
    std::vector<std::string> chosen;
    int cancelled = 0;
};

ChooserDevice device(std::string key, std::string name, std::optional<std::uint16_t> appearance = {},
                     std::optional<int> rssi = {}) {
    return {std::move(key), std::move(name), appearance, rssi};
}

TEST_F(DeviceChooserTest, AsksOnTheWindowInTheHostsName) {
    open("lights.example");
    auto* box = ADW_MESSAGE_DIALOG(dialog());
    EXPECT_STREQ(adw_message_dialog_get_heading(box), "lights.example wants to connect to a Bluetooth device");
    EXPECT_STREQ(gtk_window_get_title(dialog()), "Orvane");
    EXPECT_EQ(gtk_window_get_transient_for(dialog()), parent.get());
    EXPECT_TRUE(gtk_window_get_modal(dialog()));
    EXPECT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog())); }));
    ASSERT_NE(responseButton(dialog(), "cancel"), nullptr);
    ASSERT_NE(connectButton(), nullptr);
    EXPECT_FALSE(connectEnabled()) << "nothing to connect to before a row is chosen";
}

// Names as given; a nameless device by its kind, from its appearance's
// category alone; the signal as a level in icon and words.
TEST_F(DeviceChooserTest, RowsShowNamesKindsAndSignals) {
    open();
    chooser->update({
        device("a", "H617C", 0x07C0, -50),        // Light Source, its generic value
        device("b", "", 0x0341, -65),             // Heart Rate Sensor: a belt, the subcategory aside
        device("c", "", 0x0580, -75),             // Light Fixture
        device("d", "", {}, -85),                 // no appearance
        device("e", "", 0x0000, -95),             // "unknown" says nothing
        device("f", "Tag <b>7</b>", 0xFFC0, {}),  // a category not listed; no signal; markup stays text
        device("g", "", 0x0C40, -60),             // Pulse Oximeter; the edge of excellent
    });
    const std::vector<RowView> expected = {
        {"H617C", "Light Source", "network-cellular-signal-excellent-symbolic", "Excellent signal"},
        {"Unknown or unsupported device", "Heart Rate Sensor", "network-cellular-signal-good-symbolic", "Good signal"},
        {"Unknown or unsupported device", "Light Fixture", "network-cellular-signal-ok-symbolic", "Fair signal"},
        {"Unknown or unsupported device", "", "network-cellular-signal-weak-symbolic", "Weak signal"},
        {"Unknown or unsupported device", "", "network-cellular-signal-none-symbolic", "Very weak signal"},
        {"Tag <b>7</b>", "", "", ""},
        {"Unknown or unsupported device", "Pulse Oximeter", "network-cellular-signal-excellent-symbolic",
         "Excellent signal"},
    };
    EXPECT_EQ(rows(), expected);
}

// The list is live: rows come, go, move and change in place, and a row that
// stays is the same widget, its selection kept.
TEST_F(DeviceChooserTest, UpdatesKeepRowsAndTheSelection) {
    open();
    chooser->update({device("a", "Alpha", {}, -50), device("b", "Bravo", {}, -50), device("c", "", {}, -50)});
    ASSERT_EQ(rows().size(), 3u);
    GtkWidget* bravo = row(1);
    gtk_list_box_select_row(list(), GTK_LIST_BOX_ROW(bravo));
    EXPECT_TRUE(connectEnabled());

    // Moved to the front, renamed, its signal weaker; one gone, one new.
    chooser->update({device("b", "Bravo 2", {}, -85), device("d", "Delta", {}, -50), device("a", "Alpha", {}, -50)});
    EXPECT_EQ(rows(), (std::vector<RowView>{
                          {"Bravo 2", "", "network-cellular-signal-weak-symbolic", "Weak signal"},
                          {"Delta", "", "network-cellular-signal-excellent-symbolic", "Excellent signal"},
                          {"Alpha", "", "network-cellular-signal-excellent-symbolic", "Excellent signal"},
                      }));
    EXPECT_EQ(row(0), bravo) << "the row was built again";
    EXPECT_EQ(selectedName(), "Bravo 2");
    EXPECT_TRUE(connectEnabled());

    // The selected device goes: nothing is selected, nothing to connect to.
    chooser->update({device("d", "Delta"), device("a", "Alpha")});
    EXPECT_EQ(selectedName(), "");
    EXPECT_FALSE(connectEnabled());
    EXPECT_EQ(answers(), 0);
}

TEST_F(DeviceChooserTest, ConnectAnswersTheSelectedKeyOnceAndLater) {
    open();
    chooser->update({device("a", "Alpha"), device("b", "Bravo")});
    gtk_list_box_select_row(list(), GTK_LIST_BOX_ROW(row(1)));
    GtkWindow* shown = dialog();
    g_signal_emit_by_name(connectButton(), "clicked");
    EXPECT_EQ(answers(), 0) << "answered from inside the click";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shown))) << "the dialog goes at once";
    EXPECT_EQ(chooser->window(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return answers() > 0; }));
    settle();
    EXPECT_EQ(chosen, std::vector<std::string>{"b"});
    EXPECT_EQ(cancelled, 0);
}

// The usual owner lets the chooser go from inside its answer.
TEST_F(DeviceChooserTest, AnAnswerMayEndTheChooser) {
    chooser->open(
        "lights.example", [this](const std::string& key) { chosen.push_back(key), chooser.reset(); },
        [this] { ++cancelled, chooser.reset(); });
    chooser->update({device("a", "Alpha")});
    g_signal_emit_by_name(list(), "row-activated", row(0));
    ASSERT_TRUE(spinUntil([&] { return !chooser; }));
    EXPECT_EQ(chosen, std::vector<std::string>{"a"});
}

struct EndCase {
    std::string name;
    std::function<void(GtkWindow* dialog, GtkListBox* list)> end;
    std::vector<std::string> chosen;
    int cancelled;
};

class DeviceChooserEnds : public DeviceChooserTest, public testing::WithParamInterface<EndCase> {};

TEST_P(DeviceChooserEnds, EachWayOutAnswersOnceAndLater) {
    const EndCase& row = GetParam();
    open();
    chooser->update({device("a", "Alpha"), device("b", "Bravo")});
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog())); }));
    gtk_list_box_select_row(list(), gtk_list_box_get_row_at_index(list(), 0));
    row.end(dialog(), list());
    EXPECT_EQ(answers(), 0);
    EXPECT_EQ(chooser->window(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return answers() > 0; }));
    settle();
    EXPECT_EQ(chosen, row.chosen);
    EXPECT_EQ(cancelled, row.cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeviceChooserEnds,
    testing::Values(EndCase{"Cancel",
                            [](GtkWindow* dialog, GtkListBox*) {
                                g_signal_emit_by_name(responseButton(dialog, "cancel"), "clicked");
                            },
                            {},
                            1},
                    // What the dialog's Escape binding and the window's close button do.
                    EndCase{"CloseAction",
                            [](GtkWindow* dialog, GtkListBox*) {
                                gtk_widget_activate_action(GTK_WIDGET(dialog), "window.close", nullptr);
                            },
                            {},
                            1},
                    EndCase{"WindowClosed", [](GtkWindow* dialog, GtkListBox*) { gtk_window_close(dialog); }, {}, 1},
                    // Connect without a choice, as only a program can press it.
                    EndCase{"ConnectWithNothingSelected",
                            [](GtkWindow* dialog, GtkListBox* list) {
                                gtk_list_box_unselect_all(list);
                                adw_message_dialog_response(ADW_MESSAGE_DIALOG(dialog), "connect");
                            },
                            {},
                            1},
                    // A double click or Enter on a row.
                    EndCase{"RowActivated",
                            [](GtkWindow*, GtkListBox* list) {
                                g_signal_emit_by_name(list, "row-activated", gtk_list_box_get_row_at_index(list, 1));
                            },
                            {"b"},
                            0}),
    CaseName());

TEST_F(DeviceChooserTest, CloseTakesItDownWithoutAnAnswer) {
    open();
    chooser->update({device("a", "Alpha")});
    chooser->close();
    EXPECT_EQ(chooser->window(), nullptr);
    // Also an answer already given but not yet delivered.
    open();
    chooser->update({device("a", "Alpha")});
    g_signal_emit_by_name(responseButton(dialog(), "cancel"), "clicked");
    ASSERT_EQ(chooser->window(), nullptr) << "answered, the answer on its way";
    chooser->close();
    // And a dialog opened over another ends that one silently.
    open();
    open("other.example");
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog())),
                 "other.example wants to connect to a Bluetooth device");
    EXPECT_EQ(rows().size(), 0u) << "the list before is not carried over";
    chooser->close();
    settle();
    EXPECT_EQ(answers(), 0);
    // Nothing left on screen.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        GPtr<GtkWidget> window = adopt(GTK_WIDGET(g_list_model_get_item(toplevels, i)));
        EXPECT_FALSE(ADW_IS_MESSAGE_DIALOG(window.get()) && gtk_widget_get_visible(window.get()));
    }
}

TEST_F(DeviceChooserTest, GoingAwayWithAnAnswerPendingSaysNothing) {
    open();
    g_signal_emit_by_name(responseButton(dialog(), "cancel"), "clicked");
    ASSERT_EQ(chooser->window(), nullptr);
    chooser.reset();
    settle();
    EXPECT_EQ(answers(), 0);
}

struct StatusCase {
    std::string name;
    ChooserStatus status;
    std::string line;  // said in place of the list
};

class DeviceChooserStatuses : public DeviceChooserTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(DeviceChooserStatuses, EachIsSaidInPlaceOfTheList) {
    const StatusCase& row = GetParam();
    open();
    chooser->setStatus(row.status);
    EXPECT_EQ(statusLine(), row.line);
    EXPECT_FALSE(spinning());
    EXPECT_FALSE(connectEnabled());
    // Devices already heard are not offered while Bluetooth can't reach them.
    chooser->update({device("a", "Alpha")});
    EXPECT_EQ(statusLine(), row.line);
    // Working again, the list is back.
    chooser->setStatus(ChooserStatus::scanning);
    EXPECT_EQ(statusLine(), "");
    gtk_list_box_select_row(list(), gtk_list_box_get_row_at_index(list(), 0));
    EXPECT_TRUE(connectEnabled());
    chooser->setStatus(row.status);
    EXPECT_FALSE(connectEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    All, DeviceChooserStatuses,
    testing::Values(StatusCase{"NoAdapter", ChooserStatus::noAdapter, "This computer has no Bluetooth adapter."},
                    StatusCase{"NoService", ChooserStatus::noService, "The Bluetooth service isn’t running."},
                    StatusCase{"AdapterOff", ChooserStatus::adapterOff, "Bluetooth is turned off."},
                    StatusCase{"Unauthorized", ChooserStatus::unauthorized, "Orvane isn’t allowed to use Bluetooth."}),
    CaseName());

TEST_F(DeviceChooserTest, ScanningSpinsUntilADeviceIsHeard) {
    // Said before the dialog opens, shown when it does.
    chooser->setStatus(ChooserStatus::adapterOff);
    open();
    EXPECT_EQ(statusLine(), "Bluetooth is turned off.");
    chooser->setStatus(ChooserStatus::scanning);
    EXPECT_EQ(statusLine(), "Looking for devices…");
    EXPECT_TRUE(spinning());
    chooser->update({device("a", "Alpha")});
    EXPECT_EQ(statusLine(), "");
    EXPECT_FALSE(spinning());
    chooser->update({});
    EXPECT_EQ(statusLine(), "Looking for devices…");
    // A dialog's end clears what it showed: the next opens searching, empty.
    chooser->setStatus(ChooserStatus::noAdapter);
    chooser->close();
    open();
    EXPECT_EQ(statusLine(), "Looking for devices…");
}

// The pointer and keyboard through the X server: a click selects, Connect
// connects, a double click connects at once, Escape cancels.
TEST_F(DeviceChooserTest, AnsweredWithThePointerAndKeys) {
    if (!test::fakeInputAvailable()) GTEST_SKIP() << "no XTEST (libXtst) to click with";
    const auto shownAndSettled = [&] {
        return spinUntil([&] { return gtk_widget_get_mapped(row(1)) && gtk_widget_get_height(row(1)) > 0; });
    };
    const auto twoDevices = [] { return std::vector{device("a", "Alpha", {}, -50), device("b", "Bravo", {}, -50)}; };

    open();
    chooser->update(twoDevices());
    ASSERT_TRUE(shownAndSettled());
    test::pointAt(row(1));
    test::clickPrimary();
    ASSERT_TRUE(spinUntil([&] { return selectedName() == "Bravo"; }));
    ASSERT_TRUE(spinUntil([&] { return connectEnabled(); }));
    test::pointAt(connectButton());
    test::clickPrimary();
    ASSERT_TRUE(spinUntil([&] { return answers() > 0; }));
    EXPECT_EQ(chosen, std::vector<std::string>{"b"});

    chosen.clear();
    open();
    chooser->update(twoDevices());
    ASSERT_TRUE(shownAndSettled());
    test::pointAt(row(0));
    test::clickPrimary();
    test::clickPrimary();
    ASSERT_TRUE(spinUntil([&] { return answers() > 0; }));
    EXPECT_EQ(chosen, std::vector<std::string>{"a"});

    chosen.clear();
    open();
    chooser->update(twoDevices());
    ASSERT_TRUE(shownAndSettled());
    test::pointAt(GTK_WIDGET(dialog()));
    test::pressKeys("Escape");
    ASSERT_TRUE(spinUntil([&] { return answers() > 0; }));
    settle();
    EXPECT_EQ(chosen.size(), 0u);
    EXPECT_EQ(cancelled, 1);
}

}  // namespace
}  // namespace orvane
