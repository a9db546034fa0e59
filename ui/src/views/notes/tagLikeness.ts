// Tag likeness is the library's: one function for every view that compares tags.

export { isHiddenTag, tagsAlike } from "../library/shelfRules";
