#include "html/xpath.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>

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

// A copy of gumbo's element as the root of a libxml2 document; every element points back at its
// gumbo node so that the elements an expression selects are the page's own nodes.
xmlDocPtr tree_of(const GumboNode* top) {
  xmlDocPtr doc = xmlNewDoc(x("1.0"));
  std::vector<xmlNodePtr> parents;
  auto add = [&](xmlNodePtr made) {
    if (parents.empty())
      xmlDocSetRootElement(doc, made);
    else
      xmlAddChild(parents.back(), made);
  };
  walk_tree(
      top,
      [&](const GumboNode* node) {
        switch (node->type) {
          case GUMBO_NODE_ELEMENT:
          case GUMBO_NODE_TEMPLATE:
            break;
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_WHITESPACE:
          case GUMBO_NODE_CDATA:
            add(xmlNewDocText(doc, x(node->v.text.text)));
            return false;
          case GUMBO_NODE_COMMENT:
            add(xmlNewDocComment(doc, x(node->v.text.text)));
            return false;
          default:
            return false;
        }
        std::string name(tag_name(node));
        xmlNodePtr made = xmlNewDocNode(doc, nullptr, x(name.c_str()), nullptr);
        made->_private = const_cast<GumboNode*>(node);
        const GumboVector& attributes = node->v.element.attributes;
        for (unsigned a = 0; a < attributes.length; ++a) {
          const auto* at = static_cast<const GumboAttribute*>(attributes.data[a]);
          xmlNewProp(made, x(at->name), x(at->value));
        }
        add(made);
        parents.push_back(made);
        return true;
      },
      [&](const GumboNode*) { parents.pop_back(); });
  return doc;
}

// The whole page's tree, made once per document: the rules read from the page (title, author,
// catalog list) share it.
xmlDocPtr page_tree(const Document& document) {
  const auto& parsed = Access::parsed(document);
  std::call_once(parsed.xml_once, [&] {
    init_once();
    parsed.xml = tree_of(parsed.output->root);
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
  std::string text(expression);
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
  // An expression reads the element it is given as a page of its own, as the rules' authors
  // expect: "//a" under a catalog row finds that row's links, "//dd" the row itself.
  const GumboNode* node = Access::gumbo(context);
  if (!is_element(node)) return out;
  bool whole_page = node == Access::parsed(*context.document()).output->root;
  xmlDocPtr doc = whole_page ? page_tree(*context.document()) : tree_of(node);
  quiet();
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  ctx->node = reinterpret_cast<xmlNodePtr>(doc);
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
  if (!whole_page) xmlFreeDoc(doc);
  return out;
}

}  // namespace xpath
}  // namespace lumetra::html
