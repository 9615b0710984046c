/* Puts an ordinary token before the #error, so text precedes the directive that fails the include. */
inner_token
#error broken include
