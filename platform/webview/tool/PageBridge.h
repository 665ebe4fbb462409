// The page side of zx-webview's host calls: the `window.external` object a
// page calls the program through, the bridge that carries its calls to the
// browser program from a script world the page cannot reach, and the posted
// request made inside the page. Included once, by WebViewMain.cpp.
//   host -> view:  "name <NAME> n|b|s <hex value>"  declares a callable name
//                  "post <address> <hex bytes>"      posts the bytes, shows the reply
//   view -> host:  "script <hex address> <hex name> <count> <arg>..."
//                  with each arg "s:<hex>", "i:<number>", "b:0|1" or "n"
#pragma once

#include <webkit2/webkit2.h>

#include "platform/webview/PageLines.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bridge {

constexpr char kWorld[] = "zxhost";
// The longest call line the host is told; a page's call beyond it is dropped
// (the host ends a browser whose line runs longer).
constexpr size_t kMaxCallLine = 64 * 1024;

using zx::webview::HexText;

inline bool Unhex(const std::string& text, std::string& out) {
  std::optional<std::string> bytes = zx::webview::UnhexText(text);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

inline bool IsScriptName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '_') return false;
  return true;
}

// A JavaScript string literal that is safe anywhere in a script.
inline std::string JsString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
      char buffer[8];
      g_snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Name {
  std::string name;
  char kind = 'n';  // n: no value; b: Boolean; s: text
  std::string value;
};

// The page's own world: window.external, whose calls become DOM events that
// only the top document's bridge hears (a frame of another site cannot send
// events to that document). Reading a name gives its declared value.
inline std::string PageScript(const std::vector<Name>& names) {
  std::string list = "[", declared = "{";
  for (const Name& n : names) {
    list += JsString(n.name) + ",";
    if (n.kind == 'b') declared += JsString(n.name) + ":" + (n.value == "1" ? "true" : "false") + ",";
    if (n.kind == 's') declared += JsString(n.name) + ":" + JsString(n.value) + ",";
  }
  list += "]";
  declared += "}";
  return "(function(){var names=" + list + ",declared=" + declared + R"JS(;
function arg(x){return (typeof x==='string'||typeof x==='number'||typeof x==='boolean')?x:null;}
var ext={};
names.forEach(function(n){
  var f=function(){var a=[];for(var i=0;i<arguments.length;i++)a.push(arg(arguments[i]));
    document.dispatchEvent(new CustomEvent('zx-external-call',{detail:JSON.stringify({name:n,args:a})}));};
  if(Object.prototype.hasOwnProperty.call(declared,n)){var v=declared[n];
    f.valueOf=function(){return v;};f.toString=function(){return String(v);};}
  ext[n]=f;});
Object.freeze(ext);
try{Object.defineProperty(window,'external',{value:ext,configurable:false,writable:false});}
catch(e){try{window.external=ext;}catch(e2){}}
})();)JS";
}

// The bridge, in a world of its own: the page cannot call its handlers.
inline const char* BridgeScript() {
  // An event reaches each listener once, whether or not reopening the
  // document kept the earlier listener. A call whose text alone passes half
  // the line cap (its hexadecimal form is at least twice as long) goes no
  // further than here.
  static_assert(kMaxCallLine / 2 == 32768);
  return R"JS(window.zxBridge=function(e){if(e.zxSeen)return;e.zxSeen=true;
if(typeof e.detail==='string'&&e.detail.length<=32768)window.webkit.messageHandlers.zxexternal.postMessage(e.detail);};
document.addEventListener('zx-external-call',window.zxBridge,true);)JS";
}

// Run in the bridge's world over an empty document at the address: posts
// the bytes there (the page's origin, its cookies) and makes the reply the
// document. The bridge listens again before the reply's scripts run.
// Redirects are followed within the origin only, and a reply is written
// only when it comes from there: the document keeps the posted address, so
// another site's reply would speak with the trusted site's address. Any
// other answer is a failed load (0).
inline std::string PostScript(const std::string& body) {
  std::string bytes = "[";
  for (unsigned char c : body) bytes += std::to_string(c) + ",";
  bytes += "]";
  return "(function(){var body=new Uint8Array(" + bytes + R"JS();
fetch(location.href,{method:'POST',body:body,credentials:'include',mode:'same-origin',redirect:'follow',
  headers:{'Content-Type':'application/x-www-form-urlencoded'}})
.then(function(r){
  if(r.type!=='basic'||new URL(r.url).origin!==location.origin){
    window.webkit.messageHandlers.zxpost.postMessage(0);return;}
  return r.text().then(function(t){
  document.open();
  document.addEventListener('zx-external-call',window.zxBridge,true);
  document.write(t);document.close();
  window.webkit.messageHandlers.zxpost.postMessage(r.status);});})
.catch(function(){window.webkit.messageHandlers.zxpost.postMessage(0);});
})();)JS";
}

// One argument of a call as the host reads it.
inline std::string ArgumentText(JSCValue* value) {
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    std::string out = "s:" + HexText(text ? text : "");
    g_free(text);
    return out;
  }
  if (jsc_value_is_boolean(value)) return jsc_value_to_boolean(value) ? "b:1" : "b:0";
  if (jsc_value_is_number(value)) return "i:" + std::to_string(jsc_value_to_int32(value));
  return "n";
}

}  // namespace bridge
