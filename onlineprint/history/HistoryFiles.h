// The order-history files that the library and the order upload manager
// share: the roots, "orderstats.xml" and the order files, the state names,
// the mapping of the print service's status codes, the order-status request
// and the application of its answer.
//
// Every write of "orderstats.xml" holds the history mutex from loading the
// file until it is saved; files are replaced atomically, so readers that
// take no mutex see the old or the new file, never a torn one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "onlineprint/HistoryManager.h"
#include "onlineprint/HistoryOrder.h"
#include "platform/Locks.h"
#include "platform/xml/XmlHelper.h"

class CObjectList;
class CHistoryManager;
class CHistoryOrder;
class COPRSettings;

inline constexpr const wchar_t* kRefreshMutexName = L"Zentrix_RefreshStatus_OnlinePrint_2010_12_09";

// ---- States ----
// The stored names (StateName, StateFromName) and the history mutex's name
// are in the public headers: the order upload manager uses them too.
// The state a status code of the print service maps to; 0 leaves the order as it is.
int32_t StateFromStatus(int32_t status);

// ---- Names ----
// Order ids name files ("<id>.xml"): an id that is not a plain name
// (platform/PathCheck.h) is refused for every file operation.
bool ValidOrderId(std::wstring_view id);
std::wstring HistoryFolder(const std::wstring& root);   // root + "/history"
std::wstring OrderStatsFile(const std::wstring& root);  // root + "/history/orderstats.xml"
std::wstring OrderFile(const std::wstring& root, const std::wstring& id);  // root + "/history/" + id + ".xml"

// ---- Values as the files hold them ----
std::wstring FormatAmount(double value);  // "%0.2f", always with a point
// The leading decimal number, as atof reads it; 0 for none.
double ParseAmount(std::wstring_view text);
// The element copied into a document of its own, serialised as indented
// UTF-8 without the XML declaration, as wide text.
std::wstring SerializeElement(CXmlNode element);

// ---- Operations on one root ----
// Reads the root's "orderstats.xml" into `list` (orders already there are
// updated in place, new ones appended). Without the mutex. 1 when the file
// was read, 0 when it could not be.
int ReadRoot(const std::wstring& root, CObjectList& list, CHistoryManager* manager, const COPRSettings* settings);
// Deletes the order file and, under the mutex, the first entry with this
// exact id. false for an id that is not a valid file name (nothing touched).
bool RemoveFromRoot(const std::wstring& root, const std::wstring& id, CNamedMutex& mutex);
// Applies an "orderstatus" answer to the root's orders in `list` and its
// "orderstats.xml", under the mutex. 1 when the file was loaded and saved.
int ApplyStatusAnswer(const std::wstring& root, CXmlNode answer, CObjectList& list, CNamedMutex& mutex);

// The order-status request listing the orders, formatted UTF-8.
bool BuildStatusRequest(const COPRSettings& settings, const std::vector<CHistoryOrder*>& orders, std::string& body);
