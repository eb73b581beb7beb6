#pragma once
// Every resource and control identifier of the program, in one place: dialog templates (IDD_),
// controls (IDC_), pictures (IDB_), icons (IDR_), strings (IDS_) and menu commands (IDM_). The
// templates build their rows from these names and the pages and dialogs find their controls by
// them, so a control's number is written here and nowhere else.
//
// Control numbers are unique within their dialog only; the same number in two dialogs is two
// controls. The wizard frame's own buttons (IDOK, IDCANCEL, ID_WIZBACK, ...) are named by the
// dialog framework (Wizard/Dialog.h, Wizard/WizardDialog.h).

// A control nobody refers to (group frames, captions).
inline constexpr int IDC_STATIC = -1;

// System menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Resources.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_QMD416_DIALOG = 131;
inline constexpr int IDD_CONNECT_PAGE = 236;
inline constexpr int IDD_STATUS_PAGE = 237;
inline constexpr int IDD_ADVANCED_PAGE = 238;
inline constexpr int IDB_ARRAY_FRONT = 330;
inline constexpr int IDB_ARRAY_SIDE = 331;

// The main dialog (IDD_QMD416_DIALOG): the pages' placeholder and the four status-line fields.
inline constexpr int IDC_PLACEHOLDER = 1010;
inline constexpr int IDC_STATUS_PAGE = 1031;    // position of the shown page
inline constexpr int IDC_STATUS_COMMAND = 1032; // name of the last command asked for
inline constexpr int IDC_STATUS_REPLY = 1033;   // kind of the last reply
inline constexpr int IDC_STATUS_ACK = 1034;     // text of the last acknowledge

// The About box (IDD_ABOUTBOX).
inline constexpr int IDC_COPYRIGHT = 1034;
inline constexpr int IDC_PRODUCT_NAME = 1035;
inline constexpr int IDC_PRODUCT_VERSION = 1036;
inline constexpr int IDC_BUILD_DATE = 1037;
inline constexpr int IDC_EXTRA_TEXT = 1038;

// The connection page (IDD_CONNECT_PAGE).
inline constexpr int IDC_DO_NOT_CONNECT = 2; // IDCANCEL: the frame ends the wizard
inline constexpr int IDC_COPY_TO_CLIPBOARD = 2048;
inline constexpr int IDC_CLOSE_DEVICE = 2049;
inline constexpr int IDC_CLOSE_PORT = 2050;
inline constexpr int IDC_COUNT_DEVICES = 2051;
inline constexpr int IDC_FIND_ETHERNET = 2052;
inline constexpr int IDC_FIND_USB = 2053;
inline constexpr int IDC_SELECT_IP_1 = 2054;
inline constexpr int IDC_SELECT_IP_2 = 2055;
inline constexpr int IDC_SELECT_IP_3 = 2056;
inline constexpr int IDC_SELECT_IP_4 = 2057;
inline constexpr int IDC_OPEN_PORT = 2058;
inline constexpr int IDC_FIND_SERIAL = 2059;
inline constexpr int IDC_DEFAULT_INTERVAL = 2060;
inline constexpr int IDC_TYPE_IN_ADDRESS = 2061;
inline constexpr int IDC_PORT_LIST = 2062;
inline constexpr int IDC_CONNECT = 2063;
inline constexpr int IDC_SERIAL_RESULT = 2064;
inline constexpr int IDC_ADDRESS_1 = 2065;
inline constexpr int IDC_ADDRESS_2 = 2066;
inline constexpr int IDC_ADDRESS_3 = 2067;
inline constexpr int IDC_ADDRESS_4 = 2068;
inline constexpr int IDC_UDP_PORT = 2069;
inline constexpr int IDC_USB_RESULT = 2070;
inline constexpr int IDC_RADIO_RS232 = 2071;
inline constexpr int IDC_RADIO_USB = 2072;
inline constexpr int IDC_RADIO_ETHERNET = 2073;
inline constexpr int IDC_INTERVAL = 2074;
inline constexpr int IDC_DEVICE_SPIN = 2075;
inline constexpr int IDC_FOUND_SERIAL = 2076;
inline constexpr int IDC_FOUND_USB = 2077;
inline constexpr int IDC_FOUND_ETHERNET = 2078;
inline constexpr int IDC_IP_LABEL = 2079;
inline constexpr int IDC_MATCHED_ADDRESS = 2080;
inline constexpr int IDC_RESULT_CAPTION_1 = 2081;
inline constexpr int IDC_RESULT_CAPTION_2 = 2082;
inline constexpr int IDC_RESULT_CAPTION_3 = 2083;
inline constexpr int IDC_RESULT_CAPTION_4 = 2084;
inline constexpr int IDC_RESULT_1 = 2085;
inline constexpr int IDC_RESULT_2 = 2086;
inline constexpr int IDC_RESULT_3 = 2087;
inline constexpr int IDC_RESULT_4 = 2088;
inline constexpr int IDC_DEVICE_COUNT = 2089;
inline constexpr int IDC_SELECTED_DEVICE = 2090;
inline constexpr int IDC_PORT_LABEL = 2091;
inline constexpr int IDC_SELECT_DEVICE_LABEL = 2092;
inline constexpr int IDC_CONNECTION_STATUS = 2093;

// The status page (IDD_STATUS_PAGE).
inline constexpr int IDC_EXIT = 1; // IDOK
inline constexpr int IDC_REFRESH = 1028;
inline constexpr int IDC_STATUS_REPORT = 1033;
inline constexpr int IDC_CONFIGURATION_NAME = 1039;
inline constexpr int IDC_WRITE_CONFIGURATION_FILE = 1040;
inline constexpr int IDC_REPORT_FOLDER = 1042;
// The link's state while it is not live, and the way back to the connection page.
inline constexpr int IDC_LINK_BANNER = 1043;
inline constexpr int IDC_CHANGE_CONNECTION = 1044;
inline constexpr int IDC_TRENDS = 1070; // opens the trends window
// The switches window and the alarm list.
inline constexpr int IDC_SWITCHES = 1046;
inline constexpr int IDC_ALARMS = 1047;
inline constexpr int IDC_SWITCH_HV = 1050; // the six switch labels, in the order of the switch states
inline constexpr int IDC_SWITCH_TEC = 1051;
inline constexpr int IDC_SWITCH_BOOT = 1052;
inline constexpr int IDC_SWITCH_FAN = 1053;
inline constexpr int IDC_SWITCH_PREAMP = 1054;
inline constexpr int IDC_SWITCH_DUMMY_LOAD = 1055;
inline constexpr int IDC_STATUS_LINE = 3000;
inline constexpr int IDC_BOARD_TEMP_LABEL = 3001;
inline constexpr int IDC_BOARD_TEMP = 3003;
inline constexpr int IDC_SERIAL_NUMBER = 3004; // the device line the connection page fills
inline constexpr int IDC_COMM_PORT = 3005;     // the interface line the connection page fills
inline constexpr int IDC_TITLE = 3009;
inline constexpr int IDC_PICTURE_FRONT = 3010;
inline constexpr int IDC_PICTURE_SIDE = 3011;
inline constexpr int IDC_STATUS_DISPLAY = 3020;
inline constexpr int IDC_ADVANCED = 3041;
inline constexpr int IDC_STATUS_GROUP = 3043;

// The advanced page (IDD_ADVANCED_PAGE).
inline constexpr int IDC_SELECT_FILE = 1029;
inline constexpr int IDC_TEMPORARY = 1030;
inline constexpr int IDC_SAVE_PACKETS = 5007;
inline constexpr int IDC_OPTIONS_GROUP = 5008;
inline constexpr int IDC_WRITE_CONFIGURATION = 5009;
inline constexpr int IDC_CLEAR_STANDALONE = 5010;
inline constexpr int IDC_BOOT_MODE = 5011;
inline constexpr int IDC_READ_CONFIGURATION = 5012;
inline constexpr int IDC_VIEW_STATUS = 5013;
inline constexpr int IDC_ADVANCED_DONE = 5014;
inline constexpr int IDC_ADVANCED_DISPLAY = 5015;
inline constexpr int IDC_SINGLE_LINE = 5016;
inline constexpr int IDC_DATA_BLOCK = 5021;
inline constexpr int IDC_DATA_READ = 5022;
inline constexpr int IDC_DATA_WRITE = 5023;
inline constexpr int IDC_DATA_CLEAR = 5024;
inline constexpr int IDC_DATA_BLOCK_GROUP = 5025;
inline constexpr int IDC_ADVANCED_GROUP = 5026;
