#include "html/xpath.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>
#include <unordered_map>

#include "html/internal.h"

namespace lumetra::html {

void destroy_xml(void* xml) {
  if (xml) xmlFreeDoc(static_cast<xmlDocPtr>(xml));
}

namespace xpath {

struct Compiled {
  xmlXPathCompExprPtr expression = nullptr;
  ~Compiled() { xmlXPathFreeCompExpr(expression); }
};

namespace {

const xmlChar* x(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

void ignore_generic(void*, const char*, ...) {}
void ignore_structured(void*, xmlErrorPtr) {}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlThrDefSetGenericErrorFunc(nullptr, ignore_generic);
    xmlThrDefSetStructuredErrorFunc(nullptr, ignore_structured);
  });
}

// Errors are reported through `why` or as nothing found, never printed; libxml2 keeps the
// handlers per thread.
void quiet() {
  xmlSetGenericErrorFunc(nullptr, ignore_generic);
  xmlSetStructuredErrorFunc(nullptr, ignore_structured);
}

// Copies gumbo's tree under `parent`; every element points back at its gumbo node so that the
// elements an expression selects are the page's own nodes.
void copy_children(xmlDocPtr doc, xmlNodePtr parent, const GumboNode* node,
                   std::unordered_map<const GumboNode*, void*>& copies) {
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    xmlNodePtr made = nullptr;
    switch (child->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string name(tag_name(child));
        made = xmlNewDocNode(doc, nullptr, x(name.c_str()), nullptr);
        made->_private = const_cast<GumboNode*>(child);
        copies.emplace(child, made);
        const GumboVector& attributes = child->v.element.attributes;
        for (unsigned a = 0; a < attributes.length; ++a) {
          const auto* at = static_cast<const GumboAttribute*>(attributes.data[a]);
          xmlNewProp(made, x(at->name), x(at->value));
        }
        xmlAddChild(parent, made);
        copy_children(doc, made, child, copies);
        continue;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        made = xmlNewDocText(doc, x(child->v.text.text));
        break;
      case GUMBO_NODE_COMMENT:
        made = xmlNewDocComment(doc, x(child->v.text.text));
        break;
      default:
        break;
    }
    if (made) xmlAddChild(parent, made);
  }
}

xmlDocPtr tree_of(const Document& document) {
  const auto& parsed = Access::parsed(document);
  std::call_once(parsed.xml_once, [&] {
    init_once();
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    auto* fake_root = xmlNewDocNode(doc, nullptr, x("document"), nullptr);
    xmlDocSetRootElement(doc, fake_root);
    copy_children(doc, fake_root, parsed.output->document, parsed.xml_nodes);
    // The <html> element becomes the root, so that "/html/body" selects as in a browser.
    xmlNodePtr html = fake_root->children;
    while (html && html->type != XML_ELEMENT_NODE) html = html->next;
    if (html) {
      xmlUnlinkNode(html);
      xmlDocSetRootElement(doc, html);
      xmlFreeNode(fake_root);
    }
    parsed.xml = doc;
  });
  return static_cast<xmlDocPtr>(parsed.xml);
}

std::string content_of(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return out;
}

}  // namespace

std::shared_ptr<const Compiled> compile(std::string_view expression, std::string* why) {
  init_once();
  quiet();
  auto compiled = std::make_shared<Compiled>();
  // A rule's path is read from the element it is given, as the rules' authors expect: "//a" under
  // a catalog row finds that row's links, not the page's.
  std::string text(expression);
  if (text.starts_with("/")) text.insert(0, ".");
  compiled->expression = xmlXPathCompile(x(text.c_str()));
  if (!compiled->expression) {
    const xmlError* error = xmlGetLastError();
    if (why) *why = error && error->message ? error->message : "a syntax error";
    while (why && !why->empty() && why->back() == '\n') why->pop_back();
    xmlResetLastError();
    return nullptr;
  }
  return compiled;
}

std::vector<Item> evaluate(const Compiled& expression, const Node& context) {
  std::vector<Item> out;
  if (!context || !context.document()) return out;
  xmlDocPtr doc = tree_of(*context.document());
  const auto& copies = Access::parsed(*context.document()).xml_nodes;
  const GumboNode* node = Access::gumbo(context);
  auto found = copies.find(node);
  if (found == copies.end()) return out;
  quiet();
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  // From the page's root, paths start at the document ("./html/body" finds the body).
  bool root = node->parent && node->parent->type == GUMBO_NODE_DOCUMENT;
  ctx->node = root ? reinterpret_cast<xmlNodePtr>(doc) : static_cast<xmlNodePtr>(found->second);
  xmlXPathObjectPtr result = xmlXPathCompiledEval(expression.expression, ctx);
  if (result) {
    switch (result->type) {
      case XPATH_NODESET:
        for (int i = 0; result->nodesetval && i < result->nodesetval->nodeNr; ++i) {
          xmlNodePtr node = result->nodesetval->nodeTab[i];
          Item item;
          if (node->type == XML_ELEMENT_NODE && node->_private) {
            item.element =
                Access::make(context.document(), static_cast<const GumboNode*>(node->_private));
          } else {
            item.text = content_of(node);
            if (node->type == XML_ATTRIBUTE_NODE)
              item.attribute = reinterpret_cast<const char*>(node->name);
          }
          out.push_back(std::move(item));
        }
        break;
      default: {
        xmlChar* s = xmlXPathCastToString(result);
        out.push_back(Item{{}, s ? reinterpret_cast<const char*>(s) : "", {}});
        xmlFree(s);
      }
    }
    xmlXPathFreeObject(result);
  }
  xmlXPathFreeContext(ctx);
  return out;
}

}  // namespace xpath
}  // namespace lumetra::html
