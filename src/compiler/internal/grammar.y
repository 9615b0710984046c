/* The LPC grammar: an LALR(1) push parser with lookahead correction.  The
   order of the token declarations is the order of the expected-token lists
   in syntax errors. */
%require "3.8"
%define api.pure full
%define api.push-pull push
%define parse.error verbose
%define parse.lac full
%locations
%expect 5

%code requires {
#include <cstdint>
#include "compiler/internal/grammar_rules.h"
struct parse_node_t;
struct ident_hash_elem_t;
struct function_context_t;
struct scratch_string_t;
}

%code {
#include <cstring>
#include "compiler/internal/compiler.h"
#include "compiler/internal/diagnostic.h"
#include "compiler/internal/function_pointers.h"
#include "compiler/internal/identifiers.h"
#include "compiler/internal/inheritance.h"
#include "compiler/internal/lexer.h"
#include "compiler/internal/scratchpad.h"
#include "compiler/internal/switch_tables.h"
#include "compiler/internal/trees.h"
#include "compiler/internal/grammar_rules_loops.h"

static void yyerror(YYLTYPE *loc, const char *msg) { yyerror("%s", msg); }
}

%union {
  int64_t number;
  double real;
  scratch_string_t *string;
  argument_t argument;
  ident_hash_elem_t *ihe;
  parse_node_t *node;
  function_context_t *contextp;
  decl_t decl;
  func_block_t func_block;
  class_header_t class_header;
  switch_header_t switch_header;
  call_open_t call_open;
}

%token <string> L_STRING
%token <number> L_NUMBER
%token <real> L_REAL
%token <string> L_TEMPLATE_HEAD L_TEMPLATE_MIDDLE L_TEMPLATE_TAIL
%token <number> L_BASIC_TYPE L_TYPE_MODIFIER
%token <ihe> L_DEFINED_NAME
%token <string> L_IDENTIFIER
%token L_EFUN
%token <number> L_INC_DEC L_ASSIGN
%token L_LAND L_LOR L_QUESTION_QUESTION
%token <number> L_SHIFT L_EQ_NE L_ORDER
%token L_IF L_ELSE L_SWITCH L_CASE L_DEFAULT L_RANGE L_DOT_DOT_DOT L_WHILE L_DO L_FOR
%token L_FOREACH L_IN L_BREAK L_CONTINUE L_RETURN L_ARROW L_INHERIT L_COLON_COLON
%token L_OPTIONAL_DOT L_DOT_OPTIONAL L_FUNCTION_OPEN L_SSCANF L_CATCH L_ARRAY L_REF
%token L_PARSE_COMMAND L_TIME_EXPRESSION L_CLASS L_NEW
%token <number> L_PARAMETER
%token L_TREE LOWER_THAN_ELSE

%precedence LOWER_THAN_ELSE
%precedence L_ELSE
%precedence L_ASSIGN
%right '?'
%left L_QUESTION_QUESTION
%left L_LOR
%left L_LAND
%left '|'
%left '^'
%left '&'
%left L_EQ_NE
%left L_ORDER '<'
%left L_SHIFT
%left '+' '-'
%left '*' '%' '/'
%precedence '!' '~'
%token ';' '(' ')' '{' '}' ',' ':' '$' '.' '[' ']'

%type <number> loop_start foreach_start block_start special_context_start
%type <contextp> dollar_start
%type <node> program def function block_or_semi statement stmt_return stmt_cond
%type <node> optional_else_part stmt_while stmt_do stmt_switch comma_expr expr lvalue
%type <node> primary_expr function_call sscanf parse_command catch time_expression tree
%type <node> switch_block case case_label for_expr type_decl class_init opt_class_init
%type <node> inheritance modifier_change optional_default_arg_value new_local_def
%type <node> single_new_local_def_with_init assoc_pair spread_expr arg_list opt_arg_list
%type <node> pair_list opt_pair_list lvalue_list expr_or_block string template_literal
%type <node> template_parts string_like number real for_init foreach_var foreach_vars
%type <decl> stmt_for stmt_foreach block statements local_declaration_statement
%type <decl> local_declarations local_name_list
%type <number> local_decl_statement_header local_decl_header type type_modifier_list
%type <number> opt_basic_type basic_type opt_atomic_type atomic_type arg_type cast
%type <number> optional_star efun_override param_decl single_new_local_def functional_open
%type <number> constant
%type <string> identifier new_local_name function_name string_literal string_const
%type <argument> argument argument_list
%type <func_block> lambda_return_type
%type <class_header> class_header
%type <switch_header> switch_header
%type <call_open> call_open

/* A token thrown away while the parser recovers from an error gives back its
   text, which nothing else holds: after an error the rest of a file does not
   pile up in the compile's memory. */
%destructor { scratch_release_last($$); } L_STRING L_IDENTIFIER L_TEMPLATE_HEAD L_TEMPLATE_MIDDLE L_TEMPLATE_TAIL

/* Rules that save compile state and bring it back when they are reduced.
   Error recovery can discard them half read, so the discard brings the state
   back too (innermost first, as the stack unwinds). */
%destructor { context = (int)$$; } loop_start foreach_start special_context_start
%destructor { current_function_context = $$; } dollar_start
%destructor { rule_lambda_abandoned($$); } lambda_return_type
%destructor { context = (int)$$.saved_context; num_refs = (int)$$.saved_refs; } call_open
%destructor {
  context = (int)$$.saved_context;
  mem_block[AREA_CASES].current_size = $$.saved_cases_size;
} switch_header

%start all

%%

loop_start: %empty { $$ = context; context = CTX_LOOP; } ;
foreach_start: %empty { $$ = context; context = CTX_LOOP | CTX_FOREACH; } ;
block_start: %empty { $$ = current_number_of_locals; } ;
special_context_start: %empty { $$ = context; context = CTX_SPECIAL; } ;
dollar_start: %empty { $$ = rule_dollar_start(); } ;

all: program { comp_trees[TREE_MAIN] = $1; } ;

program:
    program def opt_semicolon { $$ = rule_program_append($1, $2); }
  | %empty { $$ = nullptr; }
  ;

opt_semicolon: %empty | ';' { yywarn("Extra ';'. Ignored."); } ;

def:
    function
  | type name_list ';' { rule_global_declaration_end($1); $$ = nullptr; }
  | inheritance
  | type_decl
  | modifier_change
  ;

function:
    type optional_star identifier
      { $<number>$ = rule_func_type($1, $2, $3->data); }
    '(' argument ')'
      { $<number>$ = rule_func_definition($<number>4, $2, $3->data, $6); }
    block_or_semi
      { $$ = rule_func($<number>4, $2, $3->data, $6, $<number>8, $9, $9 != nullptr); }
  ;

block_or_semi:
    block { $$ = $1.node ? $1.node : rule_implicit_return(); }
  | ';' { $$ = nullptr; }
  | error { $$ = nullptr; }
  ;

statement:
    comma_expr ';' { $$ = rule_statement_expr($1); }
  | stmt_cond
  | stmt_while
  | stmt_do
  | stmt_for { pop_n_locals($1.num); $$ = $1.node; }
  | stmt_foreach { pop_n_locals($1.num); $$ = $1.node; }
  | stmt_switch
  | stmt_return
  | block { pop_n_locals($1.num); $$ = $1.node; }
  | ';' { $$ = nullptr; }
  | L_BREAK ';' { $$ = rule_break(); }
  | L_CONTINUE ';' { $$ = rule_continue(); }
  ;

stmt_return:
    L_RETURN ';' { $$ = rule_return(); }
  | L_RETURN comma_expr ';' { $$ = rule_return_expr($2); }
  ;

stmt_cond:
    L_IF '(' comma_expr ')' statement optional_else_part { $$ = rule_if($3, $5, $6); }
  ;

optional_else_part:
    %empty %prec LOWER_THAN_ELSE { $$ = nullptr; }
  | L_ELSE statement { $$ = $2; }
  ;

stmt_while:
    L_WHILE '(' comma_expr ')' loop_start statement
      { context = $5; $$ = rule_loop(1, $3, $6); }
  ;

stmt_do:
    L_DO loop_start statement L_WHILE '(' comma_expr ')' ';'
      { context = $2; $$ = rule_loop(0, $6, $3); }
  ;

// A loop's scope ends with it: the count covers the locals it declared that
// were given a row (a refused one has none), and those of a catch or
// time_expression inside it.
stmt_for:
    L_FOR '(' block_start for_init ';' for_expr ';' for_expr ')' loop_start statement
      {
        context = $10;
        $$.node = rule_for($4, $6, $8, $11);
        $$.num = current_number_of_locals - (int)$3;
      }
  ;

stmt_foreach:
    L_FOREACH '(' block_start foreach_vars L_IN expr ')' foreach_start statement
      {
        context = $8;
        $$.node = rule_foreach($4, $6, $9);
        $$.num = current_number_of_locals - (int)$3;
      }
  ;

stmt_switch:
    switch_header '{' local_declarations case switch_block '}'
      {
        $$ = rule_switch($1.expr, $4 ? ($5 ? make_seq($4, $5) : $4) : $5, (int)$1.saved_cases_size);
        context = (int)$1.saved_context;
        pop_n_locals(current_number_of_locals - (int)$1.saved_locals);
      }
  ;

// The count covers every local declared since the "{": also those of a catch
// or time_expression body, which stay in scope up to the end of this block.
block:
    '{' block_start statements '}' { $$.node = $3.node; $$.num = current_number_of_locals - (int)$2; }
  ;

statements:
    %empty { $$.node = nullptr; $$.num = 0; }
  | statement statements
      { $$.node = $1 ? ($2.node ? make_seq($1, $2.node) : $1) : $2.node; $$.num = $2.num; }
  | local_declaration_statement statements
      {
        $$.node = $1.node ? ($2.node ? make_seq($1.node, $2.node) : $1.node) : $2.node;
        $$.num = $1.num + $2.num;
      }
  | error ';' statements { $$ = $3; }
  ;

local_decl_statement_header: basic_type { $$ = rule_local_type($1); } ;

local_declaration_statement:
    local_decl_statement_header local_name_list ';' { $$ = $2; }
  ;

local_decl_header: basic_type { $$ = rule_local_type($1); } ;

local_declarations:
    %empty { $$.node = nullptr; $$.num = 0; }
  | local_declarations local_decl_header local_name_list ';'
      { $$.node = nullptr; $$.num = $1.num + $3.num; }
  ;

comma_expr:
    expr
  | comma_expr ',' expr { $$ = rule_comma($1, $3); }
  ;

expr:
    ref lvalue %prec '!' { $$ = rule_ref($2); }
  | lvalue L_ASSIGN expr { $$ = rule_expr_assign($1, $2, $3); }
  | error L_ASSIGN expr { yyerror("Illegal LHS"); $$ = make_number_node(0); $$->type = CT_MIXED; }
  | expr '?' expr ':' expr %prec '?' { $$ = rule_expr_conditional($1, $3, $5); }
  | expr L_QUESTION_QUESTION expr { $$ = rule_expr_nullish($1, $3); }
  | expr L_LOR expr { $$ = rule_expr_land_lor(F_LOR, $1, $3); }
  | expr L_LAND expr { $$ = rule_expr_land_lor(F_LAND, $1, $3); }
  | expr '|' expr { $$ = folded(rule_expr_or($1, $3), $1, $3); }
  | expr '^' expr { $$ = folded(binary_int_op($1, $3, F_XOR, "^"), $1, $3); }
  | expr '&' expr { $$ = folded(rule_expr_and($1, $3), $1, $3); }
  | expr L_EQ_NE expr { $$ = rule_expr_eq_ne($2, $1, $3); }
  | expr L_ORDER expr { $$ = rule_expr_order($2, $1, $3); }
  | expr '<' expr { $$ = rule_expr_lt($1, $3); }
  | expr L_SHIFT expr { $$ = folded(binary_int_op($1, $3, $2, $2 == F_LSH ? "<<" : ">>"), $1, $3); }
  | expr '+' expr { $$ = folded(rule_expr_add($1, $3), $1, $3); }
  | expr '-' expr { $$ = folded(rule_expr_sub($1, $3), $1, $3); }
  | expr '*' expr { $$ = folded(rule_expr_mul($1, $3), $1, $3); }
  | expr '%' expr { $$ = folded(binary_int_op($1, $3, F_MOD, "%"), $1, $3); }
  | expr '/' expr { $$ = folded(rule_expr_div($1, $3), $1, $3); }
  | cast expr %prec '!' { $$ = rule_expr_cast($1, $2); }
  | L_INC_DEC lvalue %prec '!' { $$ = rule_inc_dec($1, true, $2); }
  | '!' expr { $$ = rule_expr_not($2); }
  | '~' expr { $$ = rule_expr_compl($2); }
  | '-' expr %prec '!' { $$ = rule_expr_negate($2); }
  | lvalue L_INC_DEC { $$ = rule_inc_dec($2, false, $1); }
  | primary_expr
  | sscanf
  | parse_command
  | time_expression
  | number
  | real
  ;

lvalue: primary_expr { $$ = rule_lvalue($1); } ;

primary_expr:
    function_call
  | L_DEFINED_NAME { $$ = rule_primary_expr_defined_name($1); }
  | L_IDENTIFIER { $$ = rule_primary_expr_identifier($1->data); }
  | L_PARAMETER { $$ = rule_parameter($1); }
  | string_like
  | '(' comma_expr ')' { $$ = $2; }
  | catch
  | tree
  | '$' '(' dollar_start comma_expr ')' { $$ = rule_dollar_capture($3, $4); }
  | primary_expr L_ARROW identifier { $$ = rule_member($1, $3->data, true); }
  | primary_expr '.' identifier { $$ = rule_member($1, $3->data, false); }
  | primary_expr L_OPTIONAL_DOT identifier { $$ = rule_optional_member($1, $3->data); }
  | primary_expr L_OPTIONAL_DOT '[' comma_expr ']' { $$ = rule_optional_index($1, $4); }
  | primary_expr L_DOT_OPTIONAL '[' comma_expr ']' { $$ = rule_optional_index($1, $4); }
  | primary_expr '[' comma_expr ']' { $$ = rule_primary_expr_index($1, $3); }
  | primary_expr '[' '<' comma_expr ']' { $$ = rule_primary_expr_index_r($1, $4); }
  | primary_expr '[' comma_expr L_RANGE comma_expr ']' { $$ = rule_range(0, $1, $3, $5); }
  | primary_expr '[' '<' comma_expr L_RANGE comma_expr ']' { $$ = rule_range(1, $1, $4, $6); }
  | primary_expr '[' '<' comma_expr L_RANGE '<' comma_expr ']' { $$ = rule_range(2, $1, $4, $7); }
  | primary_expr '[' comma_expr L_RANGE '<' comma_expr ']' { $$ = rule_range(3, $1, $3, $6); }
  | primary_expr '[' comma_expr L_RANGE ']' { $$ = rule_range(4, $1, $3, nullptr); }
  | primary_expr '[' '<' comma_expr L_RANGE ']' { $$ = rule_range(5, $1, $4, nullptr); }
  | primary_expr '[' L_RANGE '<' comma_expr ']' { $$ = rule_range(6, $1, nullptr, $5); }
  | primary_expr '[' '<' comma_expr L_RANGE '<' expr ']' { $$ = rule_range(2, $1, $4, $7); }
  | primary_expr '[' '<' comma_expr L_RANGE expr ']' { $$ = rule_range(1, $1, $4, $6); }
  | lambda_return_type '(' argument ')' block { $$ = rule_primary_expr_anon_func($1, $3, $5); }
  | functional_open ':' ')' { $$ = rule_functional_efun((int)$1); }
  | functional_open ',' arg_list ':' ')'
      { $$ = rule_primary_expr_functional_2(rule_functional_efun((int)$1), $3); }
  | L_FUNCTION_OPEN L_DEFINED_NAME ':' ')' { pop_function_context(); $$ = rule_functional_ref($2); }
  | L_FUNCTION_OPEN L_DEFINED_NAME ',' arg_list ':' ')'
      { pop_function_context(); $$ = rule_primary_expr_functional_2(rule_functional_ref($2), $4); }
  | L_FUNCTION_OPEN comma_expr ':' ')' { $$ = rule_functional_expr($2); }
  | '(' '[' opt_pair_list ']' ')' { $$ = rule_mapping_literal($3); }
  | '(' '{' opt_arg_list '}' ')' { $$ = rule_array_literal($3); }
  ;

call_open: '(' { $$ = rule_call_open(); } ;

function_call:
    efun_override call_open opt_arg_list ')' { $$ = rule_call_close($2, rule_call_efun((int)$1, $3)); }
  | L_NEW call_open opt_arg_list ')' { $$ = rule_call_close($2, rule_function_call_new($3)); }
  | L_NEW '(' L_CLASS L_DEFINED_NAME opt_class_init ')' { $$ = rule_function_call_new_class($4->name, $5); }
  | L_NEW '(' L_CLASS L_IDENTIFIER opt_class_init ')' { $$ = rule_function_call_new_class($4->data, $5); }
  | L_DEFINED_NAME call_open opt_arg_list ')' { $$ = rule_call_close($2, rule_call_defined_name($1, $3)); }
  | function_name call_open opt_arg_list ')' { $$ = rule_call_close($2, rule_function_call_name($1->data, $3)); }
  | primary_expr '[' comma_expr ']' call_open opt_arg_list ')' { $$ = rule_call_close($5, rule_call_function_value(rule_primary_expr_index($1, $3), $6)); }
  | primary_expr L_ARROW identifier call_open opt_arg_list ')' { $$ = rule_call_close($4, rule_call_other($1, $3->data, $5)); }
  | '(' '*' comma_expr ')' call_open opt_arg_list ')' { $$ = rule_call_close($5, rule_call_function_value($3, $6)); }
  ;

sscanf: L_SSCANF '(' expr ',' expr lvalue_list ')' { $$ = rule_sscanf($3, $5, $6); } ;

parse_command:
    L_PARSE_COMMAND '(' expr ',' expr ',' expr lvalue_list ')' { $$ = rule_parse_command($3, $5, $7, $8); }
  ;

catch: L_CATCH special_context_start expr_or_block { context = $2; $$ = rule_special(NODE_CATCH, $3); } ;

time_expression:
    L_TIME_EXPRESSION special_context_start expr_or_block
      { context = $2; $$ = rule_special(NODE_TIME_EXPRESSION, $3); }
  ;

tree:
    L_TREE block { $$ = nullptr; }
  | L_TREE '(' comma_expr ')' { $$ = nullptr; }
  ;

switch_header:
    L_SWITCH '(' comma_expr ')'
      {
        $$.expr = rule_switch_start($3);
        $$.saved_context = context;
        $$.saved_cases_size = mem_block[AREA_CASES].current_size;
        $$.saved_locals = current_number_of_locals;
        context = (context & CTX_LOOP) | CTX_SWITCH;
      }
  ;

switch_block:
    %empty { $$ = nullptr; }
  | switch_block case { $$ = $1 ? ($2 ? make_seq($1, $2) : $1) : $2; }
  | switch_block statement { $$ = $1 ? ($2 ? make_seq($1, $2) : $1) : $2; }
  ;

case:
    L_CASE case_label ':' { $$ = rule_case($2); }
  | L_CASE case_label L_RANGE case_label ':' { $$ = rule_case_range($2, $4); }
  | L_CASE case_label L_RANGE ':' { $$ = rule_case_range($2, nullptr); }
  | L_CASE L_RANGE case_label ':' { $$ = rule_case_range(nullptr, $3); }
  | L_DEFAULT ':' { $$ = rule_default(); }
  ;

case_label:
    constant { $$ = rule_case_label_number($1); }
  | string_const { $$ = rule_case_label_string($1); }
  ;

for_expr:
    %empty { $$ = nullptr; }
  | comma_expr
  ;

for_init:
    for_expr
  | single_new_local_def_with_init
  ;

foreach_var:
    L_DEFINED_NAME { $$ = rule_foreach_var_name($1); }
  | single_new_local_def { $$ = rule_foreach_var_local((int)$1); }
  | L_IDENTIFIER { $$ = rule_foreach_var_undefined($1->data); }
  ;

foreach_vars:
    foreach_var { $$ = rule_foreach_vars($1, nullptr); }
  | foreach_var ',' foreach_var { $$ = rule_foreach_vars($1, $3); }
  ;

type_decl: class_header member_list '}'
    { rule_define_class_members($1.ihe, (int)$1.classname_index); $$ = nullptr; }
  ;

class_header:
    type_modifier_list L_CLASS identifier '{' { $$ = rule_class_header($3->data); }
  ;

member_list:
    %empty
  | member_list basic_type { current_type = $2; } member_name_list ';'
  ;

member_name_list: member_name | member_name ',' member_name_list ;

member_name: optional_star identifier { rule_class_member($1, $2->data); } ;

class_init: identifier ':' expr { $$ = rule_class_init($1->data, $3); } ;

opt_class_init:
    %empty { $$ = nullptr; }
  | opt_class_init ',' class_init { $$ = rule_class_init_append($1, $3); }
  ;

type: type_modifier_list opt_basic_type { $$ = ($1 << 16) | $2; current_type = (int)$$; } ;

type_modifier_list:
    %empty { $$ = 0; }
  | L_TYPE_MODIFIER type_modifier_list { $$ = rule_type_modifier_list($1, $2); }
  ;

opt_basic_type:
    basic_type
  | %empty { $$ = 0; }
  ;

basic_type:
    atomic_type
  | opt_atomic_type L_ARRAY { $$ = $1 | CT_ARRAY; }
  ;

opt_atomic_type:
    atomic_type
  | %empty { $$ = CT_MIXED; }
  ;

atomic_type:
    L_BASIC_TYPE
  | L_CLASS L_DEFINED_NAME { $$ = rule_class_type($2->name); }
  | L_CLASS L_IDENTIFIER { $$ = rule_class_type($2->data); }
  ;

arg_type:
    basic_type
  | basic_type ref { $$ = $1 | LOCAL_FLAG_REF; }
  ;

cast: '(' basic_type optional_star ')' { $$ = $2 | $3; } ;

optional_star:
    %empty { $$ = 0; }
  | '*' { $$ = CT_ARRAY; }
  ;

identifier:
    L_DEFINED_NAME { $$ = scratch_new_string($1->name); }
  | L_IDENTIFIER
  ;

new_local_name:
    L_IDENTIFIER
  | L_DEFINED_NAME { $$ = scratch_new_string(rule_new_local_name_redefine($1)); }
  ;

efun_override:
    L_EFUN L_COLON_COLON identifier { $$ = rule_efun_override($3->data); }
  | L_EFUN L_COLON_COLON L_NEW { $$ = rule_efun_override("new"); }
  ;

function_name:
    L_IDENTIFIER
  | L_COLON_COLON identifier { $$ = scratch_new_string(std::string("::") + $2->data); }
  | L_BASIC_TYPE L_COLON_COLON identifier
      { $$ = scratch_new_string(std::string(basic_type_inherit_name((int)$1)) + "::" + $3->data); }
  | identifier L_COLON_COLON identifier
      { $$ = scratch_new_string(std::string($1->data) + "::" + $3->data); }
  ;

inheritance:
    type_modifier_list L_INHERIT string_const ';'
      { if (rule_inheritence(&$$, (int)$1, $3->data)) YYACCEPT; }
  ;

modifier_change: type_modifier_list ':' { rule_modifier_change($1); $$ = nullptr; } ;

argument:
    %empty { $$.num_arg = 0; $$.flags = 0; }
  | argument_list
  | argument_list L_DOT_DOT_DOT { $$ = rule_argument_ellipsis($1); }
  ;

argument_list:
    param_decl { argument_t empty = {0, 0}; $$ = rule_argument_list(empty, $1); }
  | argument_list ',' param_decl { $$ = rule_argument_list($1, $3); }
  ;

param_decl:
    arg_type optional_star { $$ = rule_param_decl($1, $2, nullptr, nullptr); }
  | arg_type optional_star new_local_name optional_default_arg_value
      { $$ = rule_param_decl($1, $2, $3->data, $4); }
  | new_local_name { $$ = rule_param_decl(-1, 0, $1->data, nullptr); }
  ;

optional_default_arg_value:
    %empty { $$ = nullptr; }
  | ':' L_FUNCTION_OPEN comma_expr ':' ')' { $$ = rule_functional_expr($3); }
  ;

local_name_list:
    new_local_def { $$.node = $1; $$.num = 1; }
  | new_local_def ',' local_name_list
      { $$.node = $1 ? ($3.node ? make_seq($1, $3.node) : $1) : $3.node; $$.num = $3.num + 1; }
  ;

new_local_def:
    optional_star new_local_name { $$ = rule_new_local_def($1, $2->data); }
  | optional_star new_local_name L_ASSIGN expr
      { $$ = rule_new_local_def_with_init($2->data, $1, $3, $4); }
  ;

single_new_local_def:
    arg_type optional_star new_local_name { $$ = rule_single_new_local_def($1, $2, $3->data); }
  ;

single_new_local_def_with_init:
    single_new_local_def L_ASSIGN expr { $$ = rule_single_new_local_def_with_init($1, $2, $3); }
  ;

name_list: new_name | new_name ',' name_list ;

new_name:
    optional_star identifier { rule_new_name($1, $2->data); }
  | optional_star identifier L_ASSIGN expr { rule_new_name_with_init($1, $2->data, $3, $4); }
  ;

lambda_return_type: L_BASIC_TYPE { $$ = rule_lambda_return_type((int)$1); } ;

functional_open: L_FUNCTION_OPEN efun_override { pop_function_context(); $$ = $2; } ;

assoc_pair: expr ':' expr { $$ = rule_assoc_pair($1, $3); } ;

spread_expr:
    expr { $$ = rule_list_start($1, false); }
  | expr L_DOT_DOT_DOT { $$ = rule_list_start($1, true); }
  ;

arg_list:
    spread_expr
  | arg_list ',' spread_expr
      {
        $$ = rule_list_append($1, $3, false);
        if (rule_list_past_bound($$, 1)) YYABORT;
      }
  ;

opt_arg_list:
    %empty { $$ = nullptr; }
  | arg_list
  | arg_list ','
  ;

pair_list:
    assoc_pair { $$ = rule_list_start($1, false); }
  | pair_list ',' assoc_pair
      {
        $$ = rule_list_append($1, rule_list_start($3, false), false);
        if (rule_list_past_bound($$, 2)) YYABORT;
      }
  ;

opt_pair_list:
    %empty { $$ = nullptr; }
  | pair_list
  | pair_list ','
  ;

lvalue_list:
    %empty { $$ = nullptr; }
  | ',' lvalue lvalue_list { $$ = rule_lvalue_list($2, $3); }
  ;

// The locals of a catch or time_expression body stay in scope after it.
expr_or_block:
    block { $$ = $1.node; }
  | '(' comma_expr ')' { $$ = rule_expr_or_paren($2); }
  ;

ref: L_REF | '&' ;

string: string_literal { $$ = rule_string($1); } ;

template_literal: L_TEMPLATE_HEAD expr template_parts { $$ = rule_template_literal($1, $2, $3); } ;

template_parts:
    L_TEMPLATE_TAIL { $$ = rule_string($1); }
  | L_TEMPLATE_MIDDLE expr template_parts { $$ = rule_template_literal($1, $2, $3); }
  ;

string_like:
    string
  | template_literal
  | string_like string { $$ = rule_join_strings($1, $2); }
  | string_like template_literal { $$ = rule_join_strings($1, $2); }
  ;

string_literal:
    L_STRING
  | string_literal L_STRING { $$ = rule_join_literals($1, $2); }
  ;

string_const:
    string_literal
  | '(' string_const ')' { $$ = $2; }
  | string_const '+' string_const { $$ = rule_join_literals($1, $3); }
  ;

number: L_NUMBER { $$ = rule_number($1); } ;

real: L_REAL { $$ = rule_real($1); } ;

constant:
    constant '|' constant { $$ = $1 | $3; }
  | constant '^' constant { $$ = $1 ^ $3; }
  | constant '&' constant { $$ = $1 & $3; }
  | constant L_EQ_NE constant { $$ = $2 == F_EQ ? $1 == $3 : $1 != $3; }
  | constant L_ORDER constant { $$ = rule_constant_binary($2, $1, $3); }
  | constant '<' constant { $$ = $1 < $3; }
  | constant L_SHIFT constant { $$ = rule_constant_binary($2, $1, $3); }
  | constant '+' constant { $$ = rule_constant_binary(F_ADD, $1, $3); }
  | constant '-' constant { $$ = rule_constant_binary(F_SUBTRACT, $1, $3); }
  | constant '*' constant { $$ = rule_constant_binary(F_MULTIPLY, $1, $3); }
  | constant '%' constant { $$ = rule_constant_binary(F_MOD, $1, $3); }
  | constant '/' constant { $$ = rule_constant_binary(F_DIVIDE, $1, $3); }
  | '(' constant ')' { $$ = $2; }
  | L_NUMBER
  | '-' L_NUMBER { $$ = (int64_t)(0 - (uint64_t)$2); }
  | '!' L_NUMBER { $$ = !$2; }
  | '~' L_NUMBER { $$ = ~$2; }
  ;

%%
