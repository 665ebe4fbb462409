// Reading a cascade file with libxml2 (no network, no external entities).
#include "tools/fcxmodel/HaarCascade.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace fcxmodel {
namespace {

// Turns the XML tree of a cascade into plain stages, stumps and features, and gives up at the
// first piece that does not match. The small lookups are lenient: a missing node gives null, an
// empty list or empty text, so they can be nested, and ReadHaarCascade judges by how many numbers
// come back. Stumps name features by index but are read before them, so the indices are checked at
// the end. DocFree releases the document on each return path, and node pointers are valid only
// until then.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* Child(const xmlNode* parent, const char* name) {
  for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (Named(n, name)) return n;
  return nullptr;
}

std::vector<const xmlNode*> Items(const xmlNode* parent) {
  std::vector<const xmlNode*> items;
  // Sequence entries are elements named "_"; the white space between them is a text node and fails
  // Named.
  for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (Named(n, "_")) items.push_back(n);
  return items;
}

std::string Text(const xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::vector<double> Numbers(const xmlNode* node) {
  std::istringstream in(Text(node));
  // The classic locale makes the point the decimal sign whatever the user's settings. Reading
  // stops at the first text that is not a number.
  in.imbue(std::locale::classic());
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

}  // namespace

// Stages and features are appended, so out must start empty. After a failure it may be partly
// filled.
bool ReadHaarCascade(const std::string& path, HaarCascade* out, std::string* error) {
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET));
  if (!doc) {
    *error = path + ": not a readable XML file";
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const xmlNode* cascade = Child(root, "cascade");
  if (!cascade) {
    *error = path + ": no <cascade> element (only the stage-and-feature cascade format is read)";
    return false;
  }
  if (Text(Child(cascade, "featureType")).find("HAAR") == std::string::npos) {
    *error = path + ": features are not rectangle features";
    return false;
  }
  const std::vector<double> cats = Numbers(Child(Child(cascade, "featureParams"), "maxCatCount"));
  // A missing maxCatCount counts as zero.
  if (!cats.empty() && cats[0] != 0) {
    *error = path + ": categorical features cannot be converted";
    return false;
  }
  const std::vector<double> width = Numbers(Child(cascade, "width"));
  const std::vector<double> height = Numbers(Child(cascade, "height"));
  if (width.size() != 1 || height.size() != 1) {
    *error = path + ": no window size";
    return false;
  }
  // Fractions are cut off, and the range is not tested here; WriteBlob checks that the window fits
  // a byte.
  out->width = static_cast<int>(width[0]);
  out->height = static_cast<int>(height[0]);

  for (const xmlNode* stage_node : Items(Child(cascade, "stages"))) {
    HaarStage stage;
    const std::vector<double> threshold = Numbers(Child(stage_node, "stageThreshold"));
    if (threshold.size() != 1) {
      *error = path + ": a stage without a threshold";
      return false;
    }
    stage.threshold = threshold[0];
    for (const xmlNode* weak : Items(Child(stage_node, "weakClassifiers"))) {
      const std::vector<double> nodes = Numbers(Child(weak, "internalNodes"));
      const std::vector<double> leaves = Numbers(Child(weak, "leafValues"));
      // One node is four numbers: two child indices, the feature index and the threshold. "0 -1 7
      // 0.01" with two leaves is a stump on feature 7; a second node would make eight numbers.
      if (nodes.size() != 4 || leaves.size() != 2) {
        *error = path + ": stage " + std::to_string(out->stages.size()) +
                 " has a tree deeper than one node; only stumps can be converted";
        return false;
      }
      stage.stumps.push_back({static_cast<int>(nodes[0]), static_cast<int>(nodes[1]), static_cast<int>(nodes[2]),
                              nodes[3], leaves[0], leaves[1]});
    }
    out->stages.push_back(std::move(stage));
  }
  for (const xmlNode* feature_node : Items(Child(cascade, "features"))) {
    HaarFeature feature;
    for (const xmlNode* rect : Items(Child(feature_node, "rects"))) {
      const std::vector<double> v = Numbers(rect);
      if (v.size() != 5) {
        *error = path + ": a rectangle without five numbers";
        return false;
      }
      feature.rects.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                               static_cast<int>(v[3]), v[4]});
    }
    const std::vector<double> tilted = Numbers(Child(feature_node, "tilted"));
    // A feature without a tilted element counts as upright.
    feature.tilted = !tilted.empty() && tilted[0] != 0;
    out->features.push_back(std::move(feature));
  }
  for (const HaarStage& stage : out->stages) {
    for (const HaarStump& stump : stage.stumps) {
      if (stump.feature < 0 || static_cast<size_t>(stump.feature) >= out->features.size()) {
        *error = path + ": a stump names a feature the file does not hold";
        return false;
      }
    }
  }
  if (out->stages.empty()) {
    *error = path + ": no stages";
    return false;
  }
  return true;
}

}  // namespace fcxmodel
