#pragma once
// The user-interface library of the programs: panels and controls addressed by int handles and
// ids, popups, and the event loop. One model of panels and controls; a backend (headless or a
// desktop window) shows it and delivers the operator's actions.
#include <cstddef>
#include <string>
#include <vector>

#define CVICALLBACK

// Events
constexpr int EVENT_COMMIT = 1;
constexpr int EVENT_KEYPRESS = 7;  // event data 1: the key code; a callback returning 1 swallows the key
constexpr int EVENT_CLOSE = 11;

// Key codes of EVENT_KEYPRESS: the ASCII character in the low byte, a virtual key in bits 8 to 15,
// modifiers above them.
constexpr int VAL_ASCII_KEY_MASK = 0x00FF;
constexpr int VAL_VKEY_MASK = 0xFF00;
constexpr int VAL_BACKSPACE_VKEY = 0x0100;
constexpr int VAL_TAB_VKEY = 0x0200;
constexpr int VAL_ENTER_VKEY = 0x0300;
constexpr int VAL_ESC_VKEY = 0x0400;
constexpr int VAL_FWD_DELETE_VKEY = 0x0500;
constexpr int VAL_UP_ARROW_VKEY = 0x0600;
constexpr int VAL_DOWN_ARROW_VKEY = 0x0700;
constexpr int VAL_LEFT_ARROW_VKEY = 0x0800;
constexpr int VAL_RIGHT_ARROW_VKEY = 0x0900;
constexpr int VAL_INSERT_VKEY = 0x0A00;
constexpr int VAL_HOME_VKEY = 0x0B00;
constexpr int VAL_END_VKEY = 0x0C00;
constexpr int VAL_PAGE_UP_VKEY = 0x0D00;
constexpr int VAL_PAGE_DOWN_VKEY = 0x0E00;
constexpr int VAL_SHIFT_MODIFIER = 0x10000;
constexpr int VAL_UNDERLINE_MODIFIER = 0x20000;  // Alt
constexpr int VAL_MENUKEY_MODIFIER = 0x40000;    // Ctrl

// Special values
constexpr int VAL_AUTO_CENTER = -1;
constexpr int VAL_TEXT_MSG_STYLE = 160;  // control style of a text message
constexpr int VAL_USER_CANCEL = 1;       // PromptPopup answered with Cancel (OK gives 0)
constexpr int VAL_NO_FILE_SELECTED = 0;
constexpr int VAL_EXISTING_FILE_SELECTED = 1;
constexpr int VAL_NEW_FILE_SELECTED = 2;
constexpr int VAL_OK_LABEL = 0;          // FileSelectPopup button labels
constexpr int VAL_SAVE_LABEL = 1;
constexpr int VAL_SELECT_LABEL = 2;
constexpr int VAL_LOAD_LABEL = 3;
constexpr int VAL_GENERIC_POPUP_NO_CTRL = 0;
constexpr int VAL_GENERIC_POPUP_BTN1 = 1;
constexpr int VAL_GENERIC_POPUP_BTN2 = 2;
constexpr int VAL_GENERIC_POPUP_BTN3 = 3;

// Panel attributes
constexpr int ATTR_TITLE = 1000;
constexpr int ATTR_TOP = 1001;
constexpr int ATTR_LEFT = 1002;
constexpr int ATTR_HEIGHT = 1003;
constexpr int ATTR_WIDTH = 1004;
constexpr int ATTR_VISIBLE = 1005;
// Control attributes
constexpr int ATTR_DIMMED = 1100;
constexpr int ATTR_LABEL_TEXT = 1101;
constexpr int ATTR_CTRL_MODE = 1102;

// Error codes
constexpr int UIEHandleInvalid = -4;
constexpr int UIEFileWasNotFound = -12;
constexpr int UIEBadFileFormat = -13;
constexpr int UIEResourceNotFound = -14;
constexpr int UIEControlNotFound = -20;
constexpr int UIEInvalidControlType = -21;
constexpr int UIEValueIsInvalid = -23;
constexpr int UIEIndexOutOfRange = -26;
constexpr int UIECallbackNotFound = -44;
constexpr int UIEOutOfMemory = -50;
constexpr int UIENullPointerPassed = -65;
constexpr int UIENotImplemented = -99;

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callbackData, int eventData1, int eventData2);

// Run-time engine start: parses the program's options (exits with a message and status 2 on a bad
// one, 0 after --help) and chooses the backend. Returns 1 on success, 0 on failure.
int InitCVIRTEEx(int hInstance, char* argv[], int reserved);

// Panels
int LoadPanel(int parentPanel, const char* fileName, int panelResourceId);
int NewPanel(int parentPanel, const char* title, int top, int left, int height, int width);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
int SetPanelAttribute(int panel, int attribute, int value);
int SetPanelAttribute(int panel, int attribute, const char* value);
int GetPanelAttribute(int panel, int attribute, int* value);
int InstallPopup(int panel);
int RemovePopup(int removeOnlyThisPopup);

// Controls
int NewCtrl(int panel, int style, const char* label, int top, int left);
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char* value);
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, double* value);
int GetCtrlVal(int panel, int control, char* value, std::size_t size);
template <std::size_t N>
int GetCtrlVal(int panel, int control, char (&value)[N]) {
  return GetCtrlVal(panel, control, value, N);
}
int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, const char* value);
int GetCtrlAttribute(int panel, int control, int attribute, int* value);
int ResetTextBox(int panel, int control, const char* text);

// Lists, rings and check lists (index −1: the end of the list)
int InsertListItem(int panel, int control, int index, const char* label, int value);
int ClearListCtrl(int panel, int control);
int GetNumListItems(int panel, int control, int* count);
int CheckListItem(int panel, int control, int index, int checked);
int IsListItemChecked(int panel, int control, int index, int* checked);
int GetValueFromIndex(int panel, int control, int index, int* value);
int GetIndexFromValue(int panel, int control, int* index, int value);
int GetLabelFromIndex(int panel, int control, int index, char* label, std::size_t size);
template <std::size_t N>
int GetLabelFromIndex(int panel, int control, int index, char (&label)[N]) {
  return GetLabelFromIndex(panel, control, index, label, N);
}
int GetCtrlIndex(int panel, int control, int* index);
int SetCtrlIndex(int panel, int control, int index);

// Popups
int MessagePopup(const char* title, const char* message);
int ConfirmPopup(const char* title, const char* message);  // 1 yes, 0 no
int GenericMessagePopup(const char* title, const char* message, const char* button1, const char* button2,
                        const char* button3, char* responseBuffer, int maxResponseLength,
                        int buttonAlignment, int activeControl, int enterButton, int escapeButton);
// 0 when text was entered (OK), VAL_USER_CANCEL when cancelled.
int PromptPopup(const char* title, const char* message, char* responseBuffer, int maxResponseLength);
int FileSelectPopup(const char* defaultDirectory, const char* defaultFileSpec, const char* fileTypeList,
                    const char* title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char pathName[]);
// One or more existing files. Returns VAL_NO_FILE_SELECTED (nothing chosen or cancelled),
// VAL_EXISTING_FILE_SELECTED, or a negative error. The count and a list of the paths come back
// through the last two arguments; the list ends with a null entry, and the caller frees every
// path and the list with free(). Headless reply: the paths separated by '|'; a path without a
// drive or a leading separator lies in the default directory.
int MultiFileSelectPopup(const char* defaultDirectory, const char* defaultFileSpec, const char* fileTypeList,
                         const char* title, int restrictDirectory, int restrictExtension, int allowCancel,
                         int* numberOfSelectedFiles, char*** fileList);

// Progress dialog: a panel with the percentage in control 1 and, when a cancel label is given,
// a cancel button in control 2 (callback "ProgressDialogCancel"). Returns the panel handle or
// a negative error.
int CreateProgressDialog(const char* title, const char* indicatorLabel, int modal, int indicatorMarkerStyle,
                         const char* cancelButtonLabel);
// Shows the percentage (limited to 0..100); processEvents lets pending events run first.
// Returns 1 once the cancel button was pressed, else 0; UIEHandleInvalid for a bad handle.
int UpdateProgressDialog(int panel, int percentComplete, int processEvents);
void DiscardProgressDialog(int panel);

// Event loop
int RunUserInterface();
int QuitUserInterface(int returnCode);
int ProcessSystemEvents();
int ProcessDrawEvents();

const char* GetUILErrorString(int errorCode);

namespace platform::ui {
// Queues the reply for the next popup with this title (as the operator-action script's answer).
void queue_answer(const std::string& title, const std::string& reply);

// Binds a callback name to a function (besides the program's exported symbols).
void register_callback(const std::string& name, CtrlCallbackPtr fn);
void register_panel_callback(const std::string& name, PanelCallbackPtr fn);
}  // namespace platform::ui
